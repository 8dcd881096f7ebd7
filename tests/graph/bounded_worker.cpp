/*
 * Makes a blocking call on its own thread, so callers can wait for its progress with a deadline.
 * The thread sets its flags and result under one mutex and signals one condition variable. The
 * waits test the flags as predicates, so a signal sent before a wait began is not lost.
 */
#include "bounded_worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

[[noreturn]] void EndRun(const char* what, std::chrono::milliseconds timeout) {
  ADD_FAILURE() << what << " did not return within " << timeout.count() << " ms (deadlock)";
  std::fflush(stdout);
  std::fflush(stderr);
  // Skips every destructor: the stuck thread still holds what they would free.
  std::_Exit(3);
}

}  // namespace

BoundedWorker::BoundedWorker(std::function<HRESULT()> call) {
  thread_ = std::thread([this, call = std::move(call)] {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      started_ = true;
    }
    changed_.notify_all();
    // Made without the mutex, so that Returned and the timed waits can read the flags while it
    // blocks.
    const HRESULT hr = call();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      returned_ = true;
      // Stored under the same lock as returned_, so whoever sees the flag set also sees the
      // result.
      result_ = hr;
    }
    changed_.notify_all();
  });
}

BoundedWorker::~BoundedWorker() {
  if (thread_.joinable()) thread_.join();
}

void BoundedWorker::WaitUntilStarted(const char* what, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!changed_.wait_for(hold, timeout, [this] { return started_; })) EndRun(what, timeout);
}

bool BoundedWorker::Returned() {
  std::lock_guard<std::mutex> hold(mutex_);
  return returned_;
}

bool BoundedWorker::ReturnsWithin(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return returned_; });
}

HRESULT BoundedWorker::Result(const char* what, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!changed_.wait_for(hold, timeout, [this] { return returned_; })) EndRun(what, timeout);
  return result_;
}
