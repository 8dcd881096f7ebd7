// A fixed number of pushes, run once, for instruction counts under callgrind:
//   push_count push|memcpy|appsrc FRAMES PUSHES
// push: through the filter into a NullSink; memcpy: only the copy of the same
// bytes into a buffer of the same size; appsrc: through appsrc -> fakesink.
// Counts do not depend on the machine's load, so runs with PUSHES and 2 x PUSHES
// can be subtracted to leave the cost of the pushes alone (scripts/bench-native.sh).
// Exits 1 when the mode cannot run, with the reason on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appsrc_pipeline.h"
#include "audio_blocks.h"
#include "connected_filter.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "push_count: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: push_count push|memcpy|appsrc FRAMES PUSHES");
  const std::string mode = argv[1];
  const int frames = std::atoi(argv[2]);
  const long pushes = std::atol(argv[3]);
  if (frames <= 0 || frames > kSampleRate || pushes < 0) return Fail("bad FRAMES or PUSHES");
  const std::vector<BYTE> data(BlockBytes(frames), 0x5a);

  if (mode == "push") {
    ConnectedFilter filter;
    if (!filter.Start()) return Fail("the filter did not connect");
    for (long i = 0; i < pushes; ++i) {
      if (filter.Push(data.data(), frames) != S_OK) return Fail("a push failed");
    }
    return 0;
  }
  if (mode == "memcpy") {
    // The same size as the allocator's buffer, filled the same way.
    std::vector<BYTE> buffer(kBytesPerSecond);
    for (long i = 0; i < pushes; ++i) {
      std::memcpy(buffer.data(), data.data(), data.size());
      // Keeps the copy: the compiler must assume the buffer is read.
      asm volatile("" : : "r"(buffer.data()) : "memory");
    }
    return 0;
  }
  if (mode == "appsrc") {
    std::string why;
    AppSrcPipeline* pipeline = StartAppSrc(data.size(), &why);
    if (pipeline == nullptr) return Fail(why);
    for (long i = 0; i < pushes; ++i) {
      if (!PushToAppSrc(pipeline, data.data())) return Fail("appsrc refused a buffer");
    }
    StopAppSrc(pipeline);
    return 0;
  }
  return Fail("unknown mode " + mode);
}
