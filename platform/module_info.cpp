// Stands in for the module services of Win32 the module entry and registration
// use: DisableThreadLibraryCalls (recorded) and GetModuleFileNameA (a name set by
// tests, with the Windows truncation rules).
#include "platform/module_info.h"

#include <algorithm>
#include <mutex>

#include "platform/failure_injection.h"
#include "platform/nth_call.h"

namespace {

constexpr char kDefaultName[] = "C:\\wavsource\\wavsource.dll";

std::mutex mutex;
HMODULE disabledFor = nullptr;
int disableCalls = 0;
std::string fileName = kDefaultName;
platform::NthCallCounter failingCalls;
DWORD failureCode = ERROR_SUCCESS;

}  // namespace

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  std::lock_guard<std::mutex> hold(mutex);
  disabledFor = module;
  ++disableCalls;
  return TRUE;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR name, DWORD size) {
  std::lock_guard<std::mutex> hold(mutex);
  if (failingCalls.Fails()) {
    SetLastError(failureCode);
    return 0;
  }
  if (platform::PlatformCallFails("GetModuleFileNameA")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit is cut to size - 1 characters and terminated; the
  // result is then size itself.
  DWORD length = static_cast<DWORD>(fileName.size());
  DWORD copied = std::min(length, size - 1);
  std::memcpy(name, fileName.data(), copied);
  name[copied] = '\0';
  if (copied < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return length;
}

namespace platform {

HMODULE DisabledThreadCallsFor() {
  std::lock_guard<std::mutex> hold(mutex);
  return disabledFor;
}

int DisableThreadCallsCount() {
  std::lock_guard<std::mutex> hold(mutex);
  return disableCalls;
}

void SetModuleFileName(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex);
  fileName = name;
}

void FailModuleFileName(DWORD code) {
  std::lock_guard<std::mutex> hold(mutex);
  failureCode = code;
  if (code != ERROR_SUCCESS) {
    failingCalls.ArmEveryCall();
  } else {
    failingCalls.Disarm();
  }
}

void ClearModuleFaults() { FailModuleFileName(ERROR_SUCCESS); }

void ResetModule() {
  std::lock_guard<std::mutex> hold(mutex);
  disabledFor = nullptr;
  disableCalls = 0;
  fileName = kDefaultName;
  failureCode = ERROR_SUCCESS;
  failingCalls.Disarm();
}

}  // namespace platform
