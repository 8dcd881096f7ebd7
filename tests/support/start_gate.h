// Keeps pushes out of the filter while it starts, where the platform needs it.
// Wine's memory allocator is not safe against a commit that comes while a push is
// still inside GetBuffer after a decommit: it can then hand out a buffer it does
// not have, or leave the GetBuffer waiting for ever. Natively the gate is open.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform.h"

class StartGate {
 public:
  // `hung` is called, and must not return, when a push or a start has waited
  // `bound` at the gate.
  using HungFn = void (*)(const char* what);
  StartGate(std::chrono::seconds bound, HungFn hung)
      : used(WS_PLATFORM_WINDOWS != 0), bound(bound), hung(hung) {}

  template <typename Call>
  HRESULT Push(Call call) {
    if (!used) return call();
    for (;;) {
      ++inside;
      if (!closed.load()) break;
      Leave();
      std::unique_lock<std::mutex> hold(lock);
      if (!changed.wait_for(hold, bound, [&] { return !closed.load(); })) {
        hung("a push waiting for the filter to start");
      }
    }
    const HRESULT hr = call();
    Leave();
    return hr;
  }

  template <typename Start>
  void WithNoPush(Start start) {
    if (!used) return start();
    closed.store(true);
    {
      std::unique_lock<std::mutex> hold(lock);
      if (!changed.wait_for(hold, bound, [&] { return inside.load() == 0; })) {
        hung("a start waiting for the pushes");
      }
    }
    start();
    {
      std::lock_guard<std::mutex> hold(lock);
      closed.store(false);
    }
    changed.notify_all();
  }

 private:
  void Leave() {
    if (--inside == 0 && closed.load()) {
      { std::lock_guard<std::mutex> hold(lock); }
      changed.notify_all();
    }
  }

  const bool used;
  const std::chrono::seconds bound;
  const HungFn hung;
  std::atomic<int> inside{0};
  std::atomic<bool> closed{false};
  std::mutex lock;
  std::condition_variable changed;
};
