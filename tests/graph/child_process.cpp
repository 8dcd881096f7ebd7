/*
 * Starts this same executable as a child with its output going into a pipe, and gathers how it
 * ended in a ChildRun. Start creates the pipe and a thread that drains it into run_.output; Wait
 * sees the child end, joins that thread and then returns run_. Inside the child, CommandLineValue
 * reads the arguments back and ReportCrashesAsExitCodes installs the crash handler.
 */
#include "child_process.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Names the module that holds the faulting address and flushes by hand, since TerminateProcess
// does not write out stdio buffers. The exception code becomes the exit code.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  char module[MAX_PATH] = "?";
  HMODULE owner = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(record->ExceptionAddress), &owner)) {
    GetModuleFileNameA(owner, module, sizeof module);
  }
  std::printf("crash: exception 0x%08lx at %p in %s\n",
              static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress, module);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) Wait(std::chrono::milliseconds(0));
}

bool ChildProcess::Start(const std::string& arguments) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path too long for the buffer comes back truncated, with the length equal to the buffer's
  // size.
  if (length == 0 || length >= sizeof path) {
    run_.output = "GetModuleFileName failed";
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd_, &writeEnd, &inherit, 0)) {
    run_.output = "CreatePipe failed";
    return false;
  }
  // Both ends were created inheritable; the child is to get only the write end.
  SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::string command = std::string("\"") + path + "\" " + arguments;
  std::vector<char> commandLine(command.begin(), command.end());
  commandLine.push_back('\0');
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The child holds the write end now: the pipe ends when the child does.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd_);
    readEnd_ = nullptr;
    run_.output = "CreateProcess failed: " + std::to_string(GetLastError());
    return false;
  }
  run_.started = true;
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  reader_ = std::thread([this] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      run_.output.append(chunk, got);
    }
  });
  return true;
}

ChildRun ChildProcess::Wait(std::chrono::milliseconds bound) {
  // After a failed Start this returns the reason left in run_, so RunThisProgram can ignore
  // Start's result.
  if (process_ == nullptr) return run_;
  const DWORD waited = WaitForSingleObject(process_, static_cast<DWORD>(bound.count()));
  run_.ended = waited == WAIT_OBJECT_0;
  if (!run_.ended) {
    TerminateProcess(process_, 1);
    // TerminateProcess returns before the process is gone; the exit code is final only once the
    // handle is signalled.
    WaitForSingleObject(process_, INFINITE);
  }
  GetExitCodeProcess(process_, &run_.exitCode);
  CloseHandle(process_);
  process_ = nullptr;
  // The thread appends to run_.output until the pipe ends, so run_ is complete only after the
  // join.
  reader_.join();
  CloseHandle(readEnd_);
  readEnd_ = nullptr;
  return run_;
}

ChildRun RunThisProgram(const std::string& arguments, std::chrono::milliseconds bound) {
  ChildProcess child;
  child.Start(arguments);
  return child.Wait(bound);
}

std::string CommandLineValue(const char* name) {
  const std::string commandLine = GetCommandLineA();
  const std::string key = std::string("--") + name + "=";
  // For --mode=peer, begin lies 7 characters after at, and the value "peer" ends before the next
  // space, tab or quote.
  const size_t at = commandLine.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  const size_t end = commandLine.find_first_of(" \t\"", begin);
  return commandLine.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void ReportCrashesAsExitCodes() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
}
