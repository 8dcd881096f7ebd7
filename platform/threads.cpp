// Stands in for Win32 threads (CreateThread, GetExitCodeThread) over detached
// POSIX threads. The thread object, kept in the table of kernel_object_table.h
// while the thread runs or a handle holds it, is signalled when the routine has
// returned and the thread's mutexes are abandoned.
#include <pthread.h>

#include "platform/failure_injection.h"
#include "platform/kernel_object_table.h"

namespace {

using platform::kernel::Kind;
using platform::kernel::Object;
using platform::kernel::TheTable;

// Carries CreateThread's arguments through the single pointer that pthread_create passes on. It
// lives on the heap because CreateThread may return before Run reads it. Run deletes it, or
// CreateThread does when no thread was started.
struct Start {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  Object* thread;
  DWORD id;
};

void* Run(void* argument) {
  const Start start = *static_cast<Start*>(argument);
  delete static_cast<Start*>(argument);
  // Done before the routine starts, so the whole routine runs under the id that CreateThread
  // reports and that AbandonMutexesOf uses below.
  platform::kernel::AdoptThreadId(start.id);
  const DWORD exitCode = start.routine(start.parameter);
  platform::kernel::Table& table = TheTable();
  // Taken only after the routine has returned, so the routine itself may call functions that lock
  // the table, such as CreateThread.
  std::lock_guard<std::mutex> hold(table.lock);
  platform::kernel::AbandonMutexesOf(start.id);
  start.thread->exitCode = exitCode;
  start.thread->signalled = true;
  table.changed.notify_all();
  // Comes last because it may drop the final reference, when every handle is already closed; the
  // object must not be touched afterwards.
  platform::kernel::Release(start.thread);
  return nullptr;
}

}  // namespace

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (platform::PlatformCallFails("CreateThread")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Any creation flag is refused, CREATE_SUSPENDED included. The security attributes and stack
  // size are ignored.
  if (lpStartAddress == nullptr || dwCreationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::kernel::Table& table = TheTable();
  // Held until the handle exists, so a routine that finishes at once still waits in Run before it
  // signals or releases the object.
  std::lock_guard<std::mutex> hold(table.lock);
  Object* thread = platform::kernel::NewObject(Kind::Thread);
  ++thread->refs;  // the running thread's own
  const DWORD id = platform::kernel::NewThreadId();
  auto* start = new Start{lpStartAddress, lpParameter, thread, id};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t posixThread;
  const int error = pthread_create(&posixThread, &attributes, Run, start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // Run will not be called, so the block and the reference meant for it are given back here.
    delete start;
    platform::kernel::Release(thread);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId != nullptr) *lpThreadId = id;
  return platform::kernel::NewHandle(thread, platform::kernel::kAllAccess);
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  // The same lock under which Run stores the exit code.
  std::lock_guard<std::mutex> hold(TheTable().lock);
  Object* thread = platform::kernel::Lookup(hThread, Kind::Thread, 0);
  if (thread == nullptr) return FALSE;
  *lpExitCode = thread->exitCode;
  return TRUE;
}
