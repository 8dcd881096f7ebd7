// A counter of calls that picks one to fail: the n-th counted call after arming.
// The stand-ins' failure controls are built on it, so the per-kind ones and the
// process-wide one count the same way.
#pragma once

#include <atomic>

namespace platform {

class NthCallCounter {
 public:
  // The nth call from now (1: the next one) fails, the ones after it succeed
  // again. Restarts the count.
  void Arm(int nth) {
    target_ = 0;
    counted_ = 0;
    hit_ = false;
    target_ = nth;
  }
  // Calls are no longer counted.
  void Disarm() { target_ = 0; }
  // Counts one call while armed; true for the one chosen to fail.
  bool Fails() {
    const int target = target_.load();
    if (target == 0) return false;
    if (counted_.fetch_add(1) + 1 != target) return false;
    hit_ = true;
    return true;
  }
  // Whether the chosen call has come since arming.
  bool Hit() const { return hit_; }
  // Counted calls since arming, the failed one included.
  int Counted() const { return counted_; }

 private:
  std::atomic<int> target_{0};  // 0: disarmed
  std::atomic<int> counted_{0};
  std::atomic<bool> hit_{false};
};

}  // namespace platform
