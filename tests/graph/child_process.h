// Runs this test program again as a child process, so that a platform object that
// crashes or hangs on what the test gives it ends only the child, whose exit code
// and output then name what happened; or so that a peer program runs alongside
// the test in a process of its own.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform.h"

struct ChildRun {
  // FALSE: the child could not be started; `output` says why.
  bool started = false;
  // FALSE: the child did not end within the bound and was terminated.
  bool ended = false;
  DWORD exitCode = 0;
  // What the child wrote to its standard output and error.
  std::string output;
};

// This program as a child running alongside the caller; its output is read as it
// comes, so that a child writing much never blocks on a full pipe.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Terminates a child that was not waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts this program with `arguments`; FALSE (and Wait says why) if it could not.
  bool Start(const std::string& arguments);
  // Signalled when the child ends; null before Start.
  HANDLE Process() const { return process_; }
  // Waits for the child at most `bound`, terminating it past that, and collects
  // what it wrote.
  ChildRun Wait(std::chrono::milliseconds bound);

 private:
  ChildRun run_;
  HANDLE process_ = nullptr;
  HANDLE readEnd_ = nullptr;
  std::thread reader_;
};

// Starts this program with `arguments` and waits for it at most `bound`.
ChildRun RunThisProgram(const std::string& arguments, std::chrono::milliseconds bound);

// The value of `--name=value` on this program's command line, or "" if absent.
std::string CommandLineValue(const char* name);

// For the child: an exception that no one handles, on any thread, is printed
// ("crash: exception 0x... at ... in module ...") and ends the process with its
// code, at once and without a debugger.
void ReportCrashesAsExitCodes();
