#include "feed/feed_pace.h"

namespace feed {
namespace {

// The time of a byte count, in 100 ns units; whole seconds and the rest apart, so
// that no product overflows.
int64_t TimeOf(uint64_t bytes, uint32_t byteRate) {
  return static_cast<int64_t>(bytes / byteRate * 10000000u +
                              bytes % byteRate * 10000000u / byteRate);
}

}  // namespace

int64_t FeedPace::Wrote(int64_t now, uint32_t bytes, uint32_t byteRate) {
  if (byteRate == 0) return 0;
  if (!started_) {
    started_ = true;
    base_ = now;
    bytes_ = 0;
  }
  const int64_t written = TimeOf(bytes_, byteRate);
  if (written < now - base_) base_ = now - written;
  bytes_ += bytes;
  const int64_t ahead = TimeOf(bytes_, byteRate) - (now - base_);
  return ahead > kLatencyTarget ? ahead - kLatencyTarget : 0;
}

}  // namespace feed
