// A counter of calls that picks which fail: the n-th counted call after arming,
// or every one. The stand-ins' failure controls are all built on it (the
// process-wide one, allocations, registry calls, the fake mappers' methods,
// memory stream reads and writes, the module file name), so they count the same
// way.
#pragma once

#include <atomic>
#include <climits>

namespace platform {

class NthCallCounter {
 public:
  // The nth call from now (1: the next one) fails, the ones after it succeed
  // again. Restarts the count.
  void Arm(int nth) { Restart(nth < 0 ? kNever : nth); }
  // Every call from now fails, until disarmed. Restarts the count.
  void ArmEveryCall() { Restart(kEveryCall); }
  // The per-kind controls' form: nth 0 arms every call, else the nth.
  void ArmNthOrEvery(int nth) {
    if (nth == 0) {
      ArmEveryCall();
    } else {
      Arm(nth);
    }
  }
  // Calls are no longer counted.
  void Disarm() { target_ = 0; }
  // Counts one call while armed; true for a call chosen to fail. Disarmed, it
  // costs one load: every fallible stand-in call, a push's GetBuffer among them,
  // passes through here.
  bool Fails() {
    const int target = target_.load();
    if (target == 0) return false;
    const int counted = counted_.fetch_add(1) + 1;
    if (counted != target && target != kEveryCall) return false;
    hit_ = true;
    return true;
  }
  // Whether a chosen call has come since arming.
  bool Hit() const { return hit_; }
  // Counted calls since arming, the failed ones included.
  int Counted() const { return counted_; }

 private:
  // Targets no count reaches: a negative nth counts calls and fails none; every
  // call is the lowest int, which Arm never stores.
  static constexpr int kNever = -1;
  static constexpr int kEveryCall = INT_MIN;

  void Restart(int target) {
    target_ = 0;
    counted_ = 0;
    hit_ = false;
    target_ = target;
  }

  std::atomic<int> target_{0};  // 0: disarmed
  std::atomic<int> counted_{0};
  std::atomic<bool> hit_{false};
};

}  // namespace platform
