// Watches every call a test makes from many threads: a call that has not
// returned within its bound is a hang. The run then prints the call and the
// stack of every thread of the process, and ends there, since the stuck threads
// still hold what cleaning up would free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The bound of any one call on a loaded machine, unless the call says otherwise.
inline constexpr std::chrono::milliseconds kCallBound{20000};

class HangWatch {
 public:
  HangWatch();
  ~HangWatch();
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  template <typename Call>
  auto Watch(const char* what, std::chrono::milliseconds bound, Call call) {
    const size_t slot = Enter(what, bound);
    auto result = call();
    Leave(slot);
    return result;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Watched {
    const char* what = nullptr;  // null: the slot is free
    std::chrono::milliseconds bound{0};
    Clock::time_point deadline;
  };

  size_t Enter(const char* what, std::chrono::milliseconds bound);
  void Leave(size_t slot);
  void Run();

  std::mutex lock;
  std::condition_variable stopping;
  bool stop = false;
  std::vector<Watched> calls;
  std::thread watcher;
};

// Prints the stack of every thread of this process, as Wine's debugger sees them.
void PrintThreadStacks();
