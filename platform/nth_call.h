// A counter of calls that picks which fail: the n-th counted call after arming,
// or every one. The stand-ins' failure controls are all built on it (the
// process-wide one, allocations, registry calls, the fake mappers' methods,
// memory stream reads and writes, the module file name), so they count the same
// way.
#pragma once

#include <atomic>

namespace platform {

class NthCallCounter {
 public:
  // The nth call from now (1: the next one) fails, the ones after it succeed
  // again. Restarts the count.
  void Arm(int nth) { Restart(nth, false); }
  // Every call from now fails, until disarmed. Restarts the count.
  void ArmEveryCall() { Restart(0, true); }
  // The per-kind controls' form: nth 0 arms every call, else the nth.
  void ArmNthOrEvery(int nth) {
    if (nth == 0) {
      ArmEveryCall();
    } else {
      Arm(nth);
    }
  }
  // Calls are no longer counted.
  void Disarm() {
    target_ = 0;
    every_ = false;
  }
  // Counts one call while armed; true for a call chosen to fail.
  bool Fails() {
    const bool every = every_.load();
    const int target = target_.load();
    if (!every && target == 0) return false;
    const int counted = counted_.fetch_add(1) + 1;
    if (!every && counted != target) return false;
    hit_ = true;
    return true;
  }
  // Whether a chosen call has come since arming.
  bool Hit() const { return hit_; }
  // Counted calls since arming, the failed ones included.
  int Counted() const { return counted_; }

 private:
  void Restart(int target, bool every) {
    Disarm();
    counted_ = 0;
    hit_ = false;
    target_ = target;
    every_ = every;
  }

  std::atomic<int> target_{0};  // 0, without every_: disarmed
  std::atomic<bool> every_{false};
  std::atomic<int> counted_{0};
  std::atomic<bool> hit_{false};
};

}  // namespace platform
