// When a feed that is written faster than real time must wait: it may run ahead
// of the performance counter by the latency target, no more, so that devices,
// which hold no more than that, never drop what it took for being early. A feed
// that fell behind real time (its producer stalled) is not owed the time it lost:
// it counts as on time again.
#pragma once

#include <cstdint>

namespace feed {

// The latency target, in 100 ns units: how much audio a device holds at most
// beyond one buffer, and how far a feed may run ahead.
constexpr int64_t kLatencyTarget = 400000;

class FeedPace {
 public:
  // A stream (re)begins: its next bytes are on time.
  void Restart() { started_ = false; }
  // The feed has written `bytes` at `now` (100 ns units) of a stream of `byteRate`
  // bytes a second; the time it must wait before it returns, 0 for none.
  int64_t Wrote(int64_t now, uint32_t bytes, uint32_t byteRate);

 private:
  bool started_ = false;
  int64_t base_ = 0;    // the performance counter's time of the stream's byte 0
  uint64_t bytes_ = 0;  // bytes written since base_
};

}  // namespace feed
