// What a process holds, for checking that hours of streaming leave nothing behind.
#pragma once

#include <string>

#include "platform.h"

struct ProcessFigures {
  // PROCESS_MEMORY_COUNTERS_EX::PrivateUsage. Wine reports 0 there: the committed
  // private bytes are counted instead, leaving out each thread's stack and TEB
  // block (with them, the figure would move by a megabyte with each worker of the
  // platform's thread pool, which come and go; the thread count covers threads).
  SIZE_T privateBytes = 0;
  const char* privateBytesFrom = "";
  // GetProcessHandleCount. Wine reports 0 there: the handle values that
  // GetHandleInformation takes are counted instead.
  DWORD handles = 0;
  const char* handlesFrom = "";
  // Threads of this process in a Toolhelp snapshot, and those of them that the
  // platform's thread pool started (in ntdll), which it ends when they idle.
  DWORD threads = 0;
  DWORD poolThreads = 0;
};

ProcessFigures MeasureProcess();

// "private bytes N (from), handles N (from), threads N (N of the pool)", for a line
// of a tool's output.
std::string DescribeFigures(const ProcessFigures& figures);
