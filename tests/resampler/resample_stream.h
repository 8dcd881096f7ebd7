// A whole signal through a Resampler as a stream is converted: in blocks, each
// block's output into the room the caller gives (the input it did not take given
// again first), then the tail flushed. Shared by the resampler's tests and its
// benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "resampler/resampler.h"

struct StreamRun {
  std::vector<float> out;  // interleaved, every frame the stream made, its tail too
  uint32_t calls = 0;      // Process calls
  // The most output frames the converter owed after a call (HeldBack), and the
  // most by the count of frames in and out since the start: the two must agree.
  uint32_t mostHeldBack = 0;
  uint64_t mostOwedByCounts = 0;
};

// Converts the interleaved frames of `in` in blocks of `blockFrames` input frames.
// `room(call)` is the room for output each Process call gets; 0 gives each call
// MaxOutputFor of what it is offered, room enough for all of it.
template <typename Room>
StreamRun StreamThrough(resampler::Resampler& resampler, const std::vector<float>& in,
                        uint32_t blockFrames, Room room) {
  StreamRun run;
  const uint32_t channels = resampler.Channels();
  const uint64_t frames = in.size() / channels;
  uint64_t taken = 0;
  uint64_t made = 0;
  std::vector<float> out;
  while (taken < frames) {
    const uint64_t left = frames - taken;
    const auto offered = static_cast<uint32_t>(left < blockFrames ? left : blockFrames);
    uint32_t space = room(run.calls);
    if (space == 0) space = static_cast<uint32_t>(resampler.MaxOutputFor(offered));
    out.resize(uint64_t{space} * channels);
    const resampler::Converted done =
        resampler.Process(&in[taken * channels], offered, out.data(), space);
    ++run.calls;
    run.out.insert(run.out.end(), out.begin(), out.begin() + uint64_t{done.produced} * channels);
    taken += done.consumed;
    made += done.produced;
    if (resampler.HeldBack() > run.mostHeldBack) run.mostHeldBack = resampler.HeldBack();
    // Frames a perfect converter would have made by now, less those made.
    const uint64_t owed =
        (taken * resampler.OutRate() + resampler.InRate() - 1) / resampler.InRate() - made;
    if (owed > run.mostOwedByCounts) run.mostOwedByCounts = owed;
    if (done.consumed == 0 && done.produced == 0) break;  // a converter that is stuck
  }
  out.resize(uint64_t{blockFrames} * channels);
  for (uint32_t written; (written = resampler.Flush(out.data(), blockFrames)) != 0;) {
    run.out.insert(run.out.end(), out.begin(), out.begin() + uint64_t{written} * channels);
  }
  return run;
}

inline StreamRun StreamThrough(resampler::Resampler& resampler, const std::vector<float>& in,
                               uint32_t blockFrames) {
  return StreamThrough(resampler, in, blockFrames, [](uint32_t) { return 0u; });
}
