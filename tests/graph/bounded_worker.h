// Runs one call on a thread of its own, so that the test can wait for it with a
// deadline. A call that does not return in time is a deadlock: the test reports
// it and the process ends there, since nothing after it could be cleaned up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform.h"

class BoundedWorker {
 public:
  explicit BoundedWorker(std::function<HRESULT()> call);
  // Only reached after Result has seen the call return.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Waits until the thread is about to make the call.
  void WaitUntilStarted(const char* what, std::chrono::milliseconds timeout);
  // TRUE once the call has returned; does not wait.
  bool Returned();
  // TRUE if the call returns within `timeout`; the test goes on either way.
  bool ReturnsWithin(std::chrono::milliseconds timeout);
  // The call's result; ends the test run if it does not come within `timeout`.
  HRESULT Result(const char* what, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool returned_ = false;
  HRESULT result_ = E_UNEXPECTED;
  std::thread thread_;
};
