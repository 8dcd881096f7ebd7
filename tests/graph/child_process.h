// Runs this test program again as a child process, so that a platform object that
// crashes or hangs on what the test gives it ends only the child, whose exit code
// and output then name what happened.
#pragma once

#include <chrono>
#include <string>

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

// Starts this program with `arguments` and waits for it at most `bound`.
ChildRun RunThisProgram(const std::string& arguments, std::chrono::milliseconds bound);

// The value of `--name=value` on this program's command line, or "" if absent.
std::string CommandLineValue(const char* name);

// For the child: an exception that no one handles, on any thread, is printed
// ("crash: exception 0x... at ... in module ...") and ends the process with its
// code, at once and without a debugger.
void ReportCrashesAsExitCodes();
