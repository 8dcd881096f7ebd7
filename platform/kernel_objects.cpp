// Stands in for the Win32 handle table, waits, events and mutexes, and the process
// and thread IDs, with the test controls of platform/kernel_objects.h. Every object
// lives in the one table of kernel_object_table.h; threads and file mappings
// (threads.cpp, file_mapping.cpp) use it too.
#include "platform/kernel_objects.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/failure_injection.h"
#include "platform/kernel_object_table.h"

namespace platform {
namespace kernel {
namespace {

// Zero means the thread has no ID yet. Numbering starts at 1, so a mutex can use owner 0 for
// "free" without matching a real thread.
thread_local DWORD currentThreadId = 0;
std::atomic<DWORD> lastThreadId{0};

// A thread that ends owning mutexes abandons them, as on Windows, whoever made
// it. Armed when the thread first takes a mutex.
struct MutexOwnerExit {
  DWORD thread = 0;
  ~MutexOwnerExit() {
    // A thread that never took a mutex leaves without touching the table or its lock.
    if (thread == 0) return;
    std::lock_guard<std::mutex> hold(TheTable().lock);
    AbandonMutexesOf(thread);
  }
};
thread_local MutexOwnerExit mutexOwnerExit;

// The object behind the handle, if the handle has the rights and the object is
// of the kind (any kind for none); otherwise null with the last error set.
Object* Resolve(HANDLE handle, const Kind* kind, DWORD rights) {
  Table& table = TheTable();
  auto found = table.handles.find(reinterpret_cast<uintptr_t>(handle));
  // The kind is checked before the rights, so a handle of the wrong kind reports
  // ERROR_INVALID_HANDLE even if it lacks the rights too.
  if (found == table.handles.end() || (kind != nullptr && found->second.first->kind != *kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Each requested bit must be present. A handle opened with SYNCHRONIZE alone can be waited on
  // but is refused EVENT_MODIFY_STATE; asking for 0 accepts whatever rights the handle has.
  if ((found->second.second & rights) != rights) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return found->second.first;
}

// Takes what the object offers a waiter, if it is signalled for the calling
// thread: an auto-reset event resets, a mutex becomes the caller's.
bool TryTake(Object* object, bool* abandoned) {
  switch (object->kind) {
    case Kind::Event:
      if (!object->signalled) return false;
      // Runs under the table's lock, so although a set wakes all waiters, only the first to get
      // here takes an auto-reset event and the others go back to waiting.
      if (!object->manualReset) object->signalled = false;
      return true;
    case Kind::Mutex: {
      const DWORD me = GetCurrentThreadId();
      // The owner enters again without blocking, and each entry needs its own ReleaseMutex.
      if (object->owner == me) {
        ++object->depth;
        return true;
      }
      if (object->owner != 0) return false;
      object->owner = me;
      object->depth = 1;
      *abandoned = object->abandoned;
      // Abandonment is reported once, to the next owner; later takers see an ordinary mutex.
      object->abandoned = false;
      mutexOwnerExit.thread = me;
      return true;
    }
    case Kind::Thread:
      // An ended thread stays signalled and the wait consumes nothing, so later waits on it
      // succeed as well.
      return object->signalled;
    case Kind::Section:
      break;
  }
  return false;
}

// Waits for any one of the handles and takes it. The lock is held from the lookups to the return,
// except while sleeping on the condition variable, so checking and taking are one step. The caller
// keeps count within MAXIMUM_WAIT_OBJECTS, the size of the local array.
DWORD Wait(DWORD count, const HANDLE* handles, DWORD ms) {
  Table& table = TheTable();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> hold(table.lock);
  Object* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = LookupAnyKind(handles[i], SYNCHRONIZE);
    // No refs have been added at this point, so there is nothing to give back.
    if (objects[i] == nullptr) return WAIT_FAILED;
  }
  // Held while waiting, in case another thread closes the handles.
  for (DWORD i = 0; i < count; ++i) ++objects[i]->refs;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    bool abandoned = false;
    DWORD taken = 0;
    while (taken < count && !TryTake(objects[taken], &abandoned)) ++taken;
    // The scan stops at the lowest index it could take and leaves later objects untouched. With
    // three auto-reset events of which the second and third are set, taken is 1, the second is
    // reset, the third stays set, and the result is WAIT_OBJECT_0 + 1.
    if (taken < count) {
      result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + taken;
      break;
    }
    if (ms == INFINITE) {
      table.changed.wait(hold);
    } else if (ms == 0 || std::chrono::steady_clock::now() >= deadline) {
      // The time is checked only after a scan, so a wait of 0 ms still polls the objects once.
      break;
    } else {
      // Changes to unrelated objects also wake this wait. The deadline is a fixed point in time,
      // so such wakeups do not lengthen the timeout.
      table.changed.wait_until(hold, deadline);
    }
  }
  // This may free an object whose last handle was closed during the wait. The lock is held again
  // here, as Release requires.
  for (DWORD i = 0; i < count; ++i) Release(objects[i]);
  return result;
}

}  // namespace

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// The object starts with no refs, so the caller must give it a handle or another ref before
// anything calls Release on it.
Object* NewObject(Kind kind) {
  Object* object = new Object(kind);
  TheTable().objects.insert(object);
  return object;
}

HANDLE NewHandle(Object* object, DWORD rights) {
  Table& table = TheTable();
  // Values go 0x100, 0x104, 0x108 and are not reused after a close, so a stale handle fails its
  // lookup instead of reaching a newer object.
  const uintptr_t value = table.nextHandle;
  table.nextHandle += 4;
  table.handles[value] = {object, rights};
  ++object->handles;
  ++object->refs;
  return reinterpret_cast<HANDLE>(value);
}

Object* Lookup(HANDLE handle, Kind kind, DWORD rights) { return Resolve(handle, &kind, rights); }

Object* LookupAnyKind(HANDLE handle, DWORD rights) { return Resolve(handle, nullptr, rights); }

void Release(Object* object) {
  // Handles count as refs too, so an object cannot be freed while the handle table still points to
  // it.
  if (--object->refs != 0) return;
  TheTable().objects.erase(object);
  std::free(object->memory);
  delete object;
}

HANDLE OpenNamed(const char* call, Kind kind, LPCWSTR name, DWORD rights) {
  // Asked first, so an injected failure wins whatever the name is.
  if (platform::PlatformCallFails(call)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.names.find(name);
  if (found == table.names.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (found->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle carries just the rights the caller asked for, and later lookups are checked against
  // those.
  return NewHandle(found->second, rights);
}

// The count is atomic because IDs are requested both with and without the table's lock held.
DWORD NewThreadId() { return ++lastThreadId; }

void AdoptThreadId(DWORD id) { currentThreadId = id; }

// Wakes nobody: the caller must notify the waiters once it has finished.
void Abandon(Object* mutex) {
  mutex->owner = 0;
  mutex->depth = 0;
  mutex->abandoned = true;
}

void AbandonMutexesOf(DWORD thread) {
  bool any = false;
  for (Object* object : TheTable().objects) {
    if (object->kind != Kind::Mutex || object->owner != thread) continue;
    Abandon(object);
    any = true;
  }
  if (any) TheTable().changed.notify_all();
}

}  // namespace kernel

// Counts handles, not objects: an event created once and opened once by name counts as 2.
int OpenKernelHandles() {
  kernel::Table& table = kernel::TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  return static_cast<int>(table.handles.size());
}

namespace {

// Adds up what f counts of each object.
template <typename Count>
int CountObjects(Count count) {
  kernel::Table& table = kernel::TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  int total = 0;
  for (const kernel::Object* object : table.objects) total += count(*object);
  return total;
}

}  // namespace

int MappedViews() {
  return CountObjects([](const kernel::Object& object) { return object.views; });
}

int RunningKernelThreads() {
  return CountObjects([](const kernel::Object& object) {
    return object.kind == kernel::Kind::Thread && !object.signalled ? 1 : 0;
  });
}

bool AbandonMutex(HANDLE mutex) {
  kernel::Table& table = kernel::TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  // Asks for no rights, so any handle to the mutex will do.
  kernel::Object* object = kernel::Lookup(mutex, kernel::Kind::Mutex, 0);
  if (object == nullptr || object->owner == 0) return false;
  // The former owner may still be running. Its next ReleaseMutex then fails with ERROR_NOT_OWNER,
  // because the owner is now 0 or another thread.
  kernel::Abandon(object);
  table.changed.notify_all();
  return true;
}

bool KernelObjectNamed(LPCWSTR name) {
  kernel::Table& table = kernel::TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.names.count(name) != 0;
}

}  // namespace platform

using platform::kernel::Kind;
using platform::kernel::Object;
using platform::kernel::TheTable;

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  platform::kernel::Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.handles.find(reinterpret_cast<uintptr_t>(hObject));
  if (found == table.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Read before the erase, which invalidates the iterator.
  Object* object = found->second.first;
  table.handles.erase(found);
  // The name goes with the last handle; views keep only the memory.
  if (--object->handles == 0 && !object->name.empty()) table.names.erase(object->name);
  // Comes last because it may delete the object, whose name and handle count are used above.
  platform::kernel::Release(object);
  return TRUE;
}

extern "C" DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

extern "C" DWORD WINAPI GetCurrentThreadId() {
  if (platform::kernel::currentThreadId == 0) {
    platform::kernel::currentThreadId = platform::kernel::NewThreadId();
  }
  return platform::kernel::currentThreadId;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return platform::kernel::Wait(1, &hHandle, dwMilliseconds);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
  // Waiting for all handles at once is refused. The upper limit also protects the fixed array in
  // Wait.
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr || bWaitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return platform::kernel::Wait(nCount, lpHandles, dwMilliseconds);
}

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName) {
  if (platform::PlatformCallFails("CreateEventW")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Held across the name lookup and the insertion, so two threads creating the same name end up
  // with one object.
  std::lock_guard<std::mutex> hold(TheTable().lock);
  // When the name already exists the lambda does not run, so the existing event keeps its reset
  // mode and state.
  return platform::kernel::CreateNamed(Kind::Event, lpName, EVENT_ALL_ACCESS, [&] {
    Object* event = platform::kernel::NewObject(Kind::Event);
    event->manualReset = bManualReset != FALSE;
    event->signalled = bInitialState != FALSE;
    return event;
  });
}

extern "C" HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return platform::kernel::OpenNamed("OpenEventW", Kind::Event, lpName, dwDesiredAccess);
}

namespace {

BOOL SetEventState(HANDLE event, bool signalled) {
  platform::kernel::Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  Object* object = platform::kernel::Lookup(event, Kind::Event, EVENT_MODIFY_STATE);
  if (object == nullptr) return FALSE;
  object->signalled = signalled;
  // All waits share one condition variable, so waking a single thread could pick one that waits
  // for a different object. A reset satisfies no wait and wakes nobody.
  if (signalled) table.changed.notify_all();
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  if (platform::PlatformCallFails("CreateMutexW")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD me = GetCurrentThreadId();
  std::lock_guard<std::mutex> hold(TheTable().lock);
  return platform::kernel::CreateNamed(Kind::Mutex, lpName, platform::kernel::kAllAccess, [&] {
    Object* mutex = platform::kernel::NewObject(Kind::Mutex);
    // Applies only to a new mutex. A caller who gets ERROR_ALREADY_EXISTS does not own the mutex
    // and has to wait for it.
    if (bInitialOwner) {
      mutex->owner = me;
      mutex->depth = 1;
      // Ownership gained here bypasses TryTake, so the abandon-on-exit hook has to be armed
      // separately.
      platform::kernel::mutexOwnerExit.thread = me;
    }
    return mutex;
  });
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  const DWORD me = GetCurrentThreadId();
  platform::kernel::Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  Object* mutex = platform::kernel::Lookup(hMutex, Kind::Mutex, 0);
  if (mutex == nullptr) return FALSE;
  // Also catches a free mutex, since its owner 0 matches no thread ID.
  if (mutex->owner != me) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Created with initial ownership and then waited on once, the mutex has depth 2: the first
  // release leaves it owned at depth 1, and the second frees it and wakes the waiters.
  if (--mutex->depth == 0) {
    mutex->owner = 0;
    table.changed.notify_all();
  }
  return TRUE;
}
