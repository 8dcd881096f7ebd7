// The process-wide n-th call failure of the Linux stand-ins; see failure_injection.h.
#include "platform/failure_injection.h"

#include <atomic>

#include "platform/nth_call.h"

namespace {

platform::NthCallCounter calls;
std::atomic<const char*> failedCall{""};

}  // namespace

namespace platform {

void FailNthPlatformCall(int nth) {
  failedCall = "";
  calls.Arm(nth);
}

void ClearPlatformCallFailure() { calls.Disarm(); }

bool PlatformFailureHit() { return calls.Hit(); }

int PlatformCallsSinceArmed() { return calls.Counted(); }

const char* FailedPlatformCall() { return failedCall; }

bool PlatformCallFails(const char* call) {
  if (!calls.Fails()) return false;
  failedCall = call;
  return true;
}

}  // namespace platform
