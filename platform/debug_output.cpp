// Stands in for OutputDebugStringA: there is no debugger to receive the text, so
// it goes to standard error, and is kept for the tests that check a message was
// given.
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>

#include "platform.h"

namespace {

std::mutex outputLock;
std::string output;

}  // namespace

extern "C" void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(outputLock);
  output += text;
  std::fputs(text, stderr);
}

namespace platform {

std::string DebugOutput() {
  std::lock_guard<std::mutex> hold(outputLock);
  return output;
}

void ResetDebugOutput() {
  std::lock_guard<std::mutex> hold(outputLock);
  output.clear();
}

}  // namespace platform
