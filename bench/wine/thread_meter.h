// The CPU time and wakes of one thread, read where they are finest under Wine.
//
// GetThreadTimes gives real figures under Wine 8, but in the kernel's clock ticks
// (10 ms): coarse for a thread that runs some 10 ms a second, read over seconds.
// Wine runs each Windows thread as a Linux thread and, since 8.0, names it after
// SetThreadDescription, so the meter names the thread uniquely, finds it among
// Linux's threads through Wine's drive Z: (the root), and reads its scheduler
// figures there: run time in nanoseconds and the voluntary and involuntary
// context switches (a voluntary one is a wait that blocked: a wake). Given the
// Linux process id of the prefix's wineserver, it reads that one's run time too:
// the server does the work of every wait, event and semaphore call of every
// process. Where /proc is not there (not Wine, or not Linux), only GetThreadTimes'
// figures are read.
#pragma once

#include <cstdint>

#include "platform.h"

struct ThreadFigures {
  int64_t counter;      // the performance counter when read
  int64_t timesCpu;     // GetThreadTimes: kernel + user, 100 ns units (10 ms steps)
  int64_t runNs;        // /proc .../schedstat: time on a CPU, or -1
  int64_t voluntary;    // /proc .../status: voluntary_ctxt_switches, or -1
  int64_t involuntary;  // nonvoluntary_ctxt_switches, or -1
  int64_t serverRunNs;  // the prefix's wineserver's time on a CPU, or -1
};

class ThreadMeter {
 public:
  ThreadMeter() = default;
  ThreadMeter(const ThreadMeter&) = delete;
  ThreadMeter& operator=(const ThreadMeter&) = delete;
  ~ThreadMeter();

  // Meters the calling thread from now on, and the wineserver of Linux process id
  // serverPid (0: none). The thread's Linux side is looked for once; Read works
  // either way.
  void AttachToCurrentThread(uint32_t serverPid);
  // The figures now, from any thread.
  ThreadFigures Read() const;
  // Whether the /proc figures are read (else they are -1).
  bool FoundLinuxThread() const { return schedstat_ != INVALID_HANDLE_VALUE; }
  bool FoundServer() const { return serverStat_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE thread_ = nullptr;
  HANDLE schedstat_ = INVALID_HANDLE_VALUE;
  HANDLE status_ = INVALID_HANDLE_VALUE;
  HANDLE serverStat_ = INVALID_HANDLE_VALUE;
};
