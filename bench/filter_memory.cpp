// Heap bytes one filter costs: made and given its format, then connected (the
// allocator sized but not committed), then paused (the allocator's buffer taken),
// then after its first push and after 1,000 more, which must add nothing: a push
// that took memory and kept it would grow a long stream's footprint without end.
// A first filter is made and dropped before counting, so that one-time set-up of
// the process (class tables, first-use statics) is not counted.
#include <cstdio>
#include <vector>

#include "audio_blocks.h"
#include "com_ptr.h"
#include "connected_filter.h"
#include "heap_meter.h"
#include "platform/memory_allocator.h"

namespace {

struct Reading {
  long long bytes = HeapBytesInUse();
  long long blocks = HeapBlocksInUse();
};

void Row(const char* what, const Reading& from, const Reading& to) {
  std::printf("  %-58s %8lld bytes in %3lld blocks\n", what, to.bytes - from.bytes,
              to.blocks - from.blocks);
}

// What the platform's memory allocator costs on its own, sized as the filter sizes
// it but not committed.
Reading AllocatorAlone(Reading* before) {
  *before = Reading();
  ComPtr<IMemAllocator> allocator;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   allocator.PutVoid());
  ALLOCATOR_PROPERTIES request = {1, kBytesPerSecond, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  allocator->SetProperties(&request, &granted);
  return Reading();
}

}  // namespace

int main() {
  {
    ConnectedFilter warmUp;
    if (!warmUp.Start()) {
      std::fprintf(stderr, "filter_memory: the filter did not connect\n");
      return 1;
    }
  }
  // The pushed block is the host's, not the filter's.
  const std::vector<BYTE> block(BlockBytes(kBlockFrames[0]), 0x5a);
  const Reading start;
  ConnectedFilter filter;
  filter.Create();
  const Reading created;
  filter.Connect();
  const Reading connected;
  filter.Pause();
  const Reading paused;
  if (filter.Push(block.data(), kBlockFrames[0]) != S_OK) {
    std::fprintf(stderr, "filter_memory: a push failed\n");
    return 1;
  }
  const Reading firstPush;
  constexpr int kPushes = 1000;
  for (int i = 0; i < kPushes; ++i) {
    if (filter.Push(block.data(), kBlockFrames[0]) != S_OK) {
      std::fprintf(stderr, "filter_memory: a push failed\n");
      return 1;
    }
  }
  const Reading manyPushes;
  ALLOCATOR_PROPERTIES properties{};
  filter.Sink().Allocator()->GetProperties(&properties);
  Reading allocatorBefore;
  const Reading allocatorAfter = AllocatorAlone(&allocatorBefore);

  std::printf(
      "Heap of one filter, 44.1 kHz 16-bit stereo (every block the program's own code "
      "takes)\n");
  Row("made, its format set, not connected", start, created);
  Row("connected and stopped: the allocator sized, no buffer yet", start, connected);
  Row("  of which the platform's memory allocator object", allocatorBefore, allocatorAfter);
  Row("committing it (pause) adds, its buffer included", connected, paused);
  std::printf("  the allocator's buffer: %ld x %ld bytes (one second of audio)\n",
              static_cast<long>(properties.cBuffers), static_cast<long>(properties.cbBuffer));
  Row("the first push of 10 ms adds", paused, firstPush);
  Row("1,000 more pushes add (must be 0)", firstPush, manyPushes);
  if (manyPushes.bytes != firstPush.bytes || manyPushes.blocks != firstPush.blocks) {
    std::fprintf(stderr, "filter_memory: the heap grew over %d pushes\n", kPushes);
    return 1;
  }
  return 0;
}
