// The test stream on Linux: the memory stream stand-in, which the test owns and
// whose count starts at 1.
#include "platform/memory_stream.h"
#include "test_stream.h"

namespace {

// Created and deleted only here, as this exact type.
struct OwnedMemoryStream final : platform::MemoryStream {};

}  // namespace

IStream* CreateTestStream() { return new OwnedMemoryStream(); }

ULONG DestroyTestStream(IStream* stream) {
  auto* memory = static_cast<OwnedMemoryStream*>(stream);
  const ULONG others = memory->RefCount() - 1;
  delete memory;
  return others;
}
