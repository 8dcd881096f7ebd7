#include "hang_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace {

// Wine's debugger takes several seconds to walk every process of the prefix.
constexpr DWORD kDebuggerBound = 60000;

// The output of `winedbg --command "bt all"`, which walks every thread of every
// process in the prefix except when it is attached to one (then it skips that
// one): only the blocks of this process are kept.
std::string OwnBlocks(const std::string& all) {
  char mark[40];
  std::snprintf(mark, sizeof(mark), "in process %04lx (",
                static_cast<unsigned long>(GetCurrentProcessId()));
  const std::string header = "Backtracing for thread";
  std::string own;
  for (size_t at = all.find(header); at != std::string::npos;) {
    const size_t next = all.find(header, at + header.size());
    const std::string block = all.substr(at, next == std::string::npos ? next : next - at);
    if (block.find(mark) != std::string::npos) own += block;
    at = next;
  }
  return own;
}

}  // namespace

void PrintThreadStacks() {
  // Into a file, not a pipe: the debugger suspends this process's threads while it
  // walks them, so none of them could read a pipe meanwhile.
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"bt", 0, path) == 0) {
    std::printf("no file for the debugger's output: %lu\n", GetLastError());
    return;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE output =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    std::printf("no file for the debugger's output: %lu\n", GetLastError());
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  wchar_t command[] = L"winedbg --command \"bt all\"";
  PROCESS_INFORMATION debugger{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &debugger)) {
    std::printf("winedbg did not start: %lu\n", GetLastError());
  } else {
    if (WaitForSingleObject(debugger.hProcess, kDebuggerBound) != WAIT_OBJECT_0) {
      std::printf("winedbg did not finish within %lu ms; what it wrote:\n", kDebuggerBound);
    }
    CloseHandle(debugger.hThread);
    CloseHandle(debugger.hProcess);
  }
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  SetFilePointer(output, 0, nullptr, FILE_BEGIN);
  while (ReadFile(output, buffer, sizeof(buffer), &got, nullptr) && got > 0)
    all.append(buffer, got);
  CloseHandle(output);
  DeleteFileW(path);
  std::printf("the threads of this process:\n%s", OwnBlocks(all).c_str());
}

HangWatch::HangWatch() {
  watcher = std::thread([this] { Run(); });
}

HangWatch::~HangWatch() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  stopping.notify_all();
  watcher.join();
}

size_t HangWatch::Enter(const char* what, std::chrono::milliseconds bound) {
  std::lock_guard<std::mutex> hold(lock);
  size_t slot = 0;
  while (slot < calls.size() && calls[slot].what != nullptr) ++slot;
  if (slot == calls.size()) calls.emplace_back();
  calls[slot] = {what, bound, Clock::now() + bound};
  return slot;
}

void HangWatch::Leave(size_t slot) {
  std::lock_guard<std::mutex> hold(lock);
  calls[slot].what = nullptr;
}

void HangWatch::Run() {
  std::unique_lock<std::mutex> hold(lock);
  while (!stopping.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop; })) {
    const Clock::time_point now = Clock::now();
    for (const Watched& call : calls) {
      if (call.what == nullptr || now < call.deadline) continue;
      const Watched hung = call;
      // The other threads go on meanwhile: their stacks show where they are.
      hold.unlock();
      // A program that runs no test (a tool of the capture tests) says it itself.
      if (testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
        std::printf("error: %s did not return within %lld ms (a hang)\n", hung.what,
                    static_cast<long long>(hung.bound.count()));
      }
      ADD_FAILURE() << hung.what << " did not return within " << hung.bound.count()
                    << " ms (a hang)";
      std::fflush(nullptr);
      PrintThreadStacks();
      std::fflush(nullptr);
      // Skips every destructor: the stuck thread still holds what they would free.
      std::_Exit(3);
    }
  }
}
