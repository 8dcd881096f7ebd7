// The test stream on Windows: a stream on global memory that frees it on release.
#include "test_stream.h"

IStream* CreateTestStream() {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  return stream;
}

ULONG DestroyTestStream(IStream* stream) { return stream->Release(); }
