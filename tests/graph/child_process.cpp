#include "child_process.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace {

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

ChildRun RunThisProgram(const std::string& arguments, std::chrono::milliseconds bound) {
  ChildRun run;
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    run.output = "GetModuleFileName failed";
    return run;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    run.output = "CreatePipe failed";
    return run;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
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
    CloseHandle(readEnd);
    run.output = "CreateProcess failed: " + std::to_string(GetLastError());
    return run;
  }
  run.started = true;
  CloseHandle(process.hThread);
  // Read while waiting, so that a child writing much never blocks on a full pipe.
  std::thread reader([&] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      run.output.append(chunk, got);
    }
  });
  const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(bound.count()));
  run.ended = waited == WAIT_OBJECT_0;
  if (!run.ended) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  reader.join();
  CloseHandle(readEnd);
  return run;
}

std::string CommandLineValue(const char* name) {
  const std::string commandLine = GetCommandLineA();
  const std::string key = std::string("--") + name + "=";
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
