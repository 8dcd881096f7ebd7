// The handle table and the name space that the stand-ins for Win32 kernel objects
// share (kernel_objects.cpp, threads.cpp, file_mapping.cpp). One lock guards every
// object and one condition variable announces every change, so a wait checks all
// its objects under the lock and cannot miss a signal set between two checks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform.h"

namespace platform {
namespace kernel {

enum class Kind { Event, Mutex, Thread, Section };

// Rights for the kinds that have no open call of their own.
constexpr DWORD kAllAccess = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

struct Object {
  explicit Object(Kind k) : kind(k) {}

  Kind kind;
  std::u16string name;  // empty: unnamed
  int handles = 0;      // the name lasts as long as these
  int refs = 0;         // handles, views, waits in progress and a running thread
  // Events: whether set. Threads: whether ended.
  bool signalled = false;
  bool manualReset = false;
  // Mutexes: the owning thread's ID (0: none) and its entries.
  DWORD owner = 0;
  int depth = 0;
  bool abandoned = false;
  // Threads.
  DWORD exitCode = STILL_ACTIVE;
  // Sections: memory of exactly size bytes, and its views.
  void* memory = nullptr;
  SIZE_T size = 0;
  int views = 0;
};

struct Table {
  std::mutex lock;
  std::condition_variable changed;
  std::set<Object*> objects;
  std::unordered_map<uintptr_t, std::pair<Object*, DWORD>> handles;  // object, rights
  std::unordered_map<std::u16string, Object*> names;
  std::unordered_map<const void*, Object*> views;  // by base address
  uintptr_t nextHandle = 0x100;
};

// The one table, never destroyed: threads may still end, and static objects close
// their handles, while the program exits.
Table& TheTable();

// The rest are called with the table's lock held.

// A new object of the kind, held by nothing yet.
Object* NewObject(Kind kind);
// A new handle to the object, with the rights.
HANDLE NewHandle(Object* object, DWORD rights);
// The object behind the handle, if it is of the kind and the handle has the
// rights; otherwise null, with ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED set.
Object* Lookup(HANDLE handle, Kind kind, DWORD rights);
// Lookup for waits, which take any kind.
Object* LookupAnyKind(HANDLE handle, DWORD rights);
// Drops one of the object's refs; the last frees it.
void Release(Object* object);

// A create by name: the handle to the existing object of that name
// (ERROR_ALREADY_EXISTS), null if the name is another kind's
// (ERROR_INVALID_HANDLE), else a handle to the object make() returns, named and
// with ERROR_SUCCESS (make returns null with the last error set when it fails).
template <typename Make>
HANDLE CreateNamed(Kind kind, LPCWSTR name, DWORD rights, Make make) {
  Table& table = TheTable();
  const std::u16string key = name != nullptr ? name : u"";
  if (!key.empty()) {
    auto found = table.names.find(key);
    if (found != table.names.end()) {
      if (found->second->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      SetLastError(ERROR_ALREADY_EXISTS);
      return NewHandle(found->second, rights);
    }
  }
  Object* object = make();
  if (object == nullptr) return nullptr;
  if (!key.empty()) {
    object->name = key;
    table.names[key] = object;
  }
  SetLastError(ERROR_SUCCESS);
  return NewHandle(object, rights);
}

// Thread IDs: each thread's own, given out from one count when it first asks;
// a thread made by CreateThread has its ID given to it before it runs.
DWORD NewThreadId();
void AdoptThreadId(DWORD id);
// The mutex is free, and its next owner is told it was abandoned.
void Abandon(Object* mutex);
// The thread has ended: its mutexes are abandoned, and waiters woken.
void AbandonMutexesOf(DWORD thread);

// An open by name, the fallible call named call, made without the lock held:
// null with ERROR_INVALID_PARAMETER for no name, ERROR_FILE_NOT_FOUND when
// nothing has it (and when the call is made to fail), ERROR_INVALID_HANDLE when
// another kind has it.
HANDLE OpenNamed(const char* call, Kind kind, LPCWSTR name, DWORD rights);

}  // namespace kernel
}  // namespace platform
