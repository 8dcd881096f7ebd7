// Results no call of a stress run should give, counted from any thread, with the
// first of them kept to report.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "platform.h"

class UnexpectedResults {
 public:
  void Note(const char* call, HRESULT hr) {
    std::lock_guard<std::mutex> hold(lock);
    if (count++ == 0) {
      char text[96];
      std::snprintf(text, sizeof(text), "%s gave 0x%08lX", call,
                    static_cast<unsigned long>(static_cast<ULONG>(hr)));
      first = text;
    }
  }
  // Checks one result against the one expected.
  void Check(const char* call, HRESULT hr, HRESULT expected = S_OK) {
    if (hr != expected) Note(call, hr);
  }
  // Notes a result that `allowed` says is not among those the call may give.
  void CheckAllowed(bool allowed, const char* call, HRESULT hr) {
    if (!allowed) Note(call, hr);
  }
  long Count() {
    std::lock_guard<std::mutex> hold(lock);
    return count;
  }
  std::string First() {
    std::lock_guard<std::mutex> hold(lock);
    return first;
  }

 private:
  std::mutex lock;
  long count = 0;
  std::string first;
};
