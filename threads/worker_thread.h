// A thread of the module's own, as one object: it owns the thread's handle, the
// event that wakes it and the flag that asks it to end. Its owner starts it, asks
// it to stop (which wakes it) and joins it; the routine it runs looks at the flag
// each time it wakes, and returns once the flag is up.
//
// A join on the thread itself would wait for its own end: Join refuses it with
// kJoinFromItself and a debug message naming the thread. An owner whose call may
// come on the thread (a stop made from inside a call the thread made) asks
// OnThread first and leaves the join to its next caller on another thread.
//
// Start, Join and CancelStop are the owner's, made one at a time (its own lock or
// order sees to that); Stop, Wake, StopRequested and OnThread may come from any
// thread at any time. module_threads.h lists every thread the module starts.
#pragma once

#include <atomic>

#include "platform.h"

// Join's answer on the thread itself.
inline const HRESULT kJoinFromItself = HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);

class WorkerThread {
 public:
  using Routine = void (*)(void* context);

  // `name` (text that outlives the object) names the thread in debug messages.
  // The wake event is made here; Start reports its failure.
  explicit WorkerThread(const char* name);
  // A thread still started is asked to stop and joined.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs routine(context) on a new thread, with the stop flag down. E_UNEXPECTED
  // while a thread is started and not joined; the platform's failure when the
  // thread or the wake event could not be made.
  HRESULT Start(Routine routine, void* context);
  // Asks the thread to end: raises the flag and wakes it. Nothing to ask when
  // none is started.
  void Stop();
  // Takes back a Stop the thread has not seen, on the thread itself: a call it
  // made stopped and restarted its owner before returning, so the thread goes
  // on. E_UNEXPECTED on any other thread, where the thread may already be on its
  // way out (join it and start another).
  HRESULT CancelStop();
  // Waits at most timeoutMs for the thread to end, then closes its handle. S_OK
  // once it ended, and when none was started; HRESULT_FROM_WIN32(ERROR_TIMEOUT)
  // when it did not end in time (it stays started); kJoinFromItself on the thread
  // itself, which must leave the join to another thread.
  HRESULT Join(DWORD timeoutMs = INFINITE);

  // Started and not yet joined.
  bool Started() const { return handle_ != nullptr; }
  // Whether the caller is the started thread.
  bool OnThread() const;
  // For the routine: whether it is to return.
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
  // Wakes the routine's Wait, for a change it must see (Stop wakes it too).
  void Wake();
  // For the routine: waits until woken, until `other` (when not null) is
  // signalled, or for timeoutMs.
  void Wait(DWORD timeoutMs, HANDLE other = nullptr) const;

 private:
  static DWORD WINAPI Main(void* self);

  const char* const name_;
  HANDLE wake_ = nullptr;  // auto-reset
  HRESULT wakeMade_ = S_OK;
  HANDLE handle_ = nullptr;
  // The thread's id while started; the thread stores it too, first thing, so that
  // OnThread holds on the thread before CreateThread has returned.
  std::atomic<DWORD> id_{0};
  std::atomic<bool> stop_{false};
  Routine routine_ = nullptr;
  void* context_ = nullptr;
};
