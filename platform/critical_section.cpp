// Stands in for Win32 critical sections: a recursive mutex behind the section's
// opaque pointer, which also keeps its owner and entry depth so that tests can ask
// who holds it. Misuse that Windows leaves undefined (leaving a section one does
// not hold, deleting a held section) stops the program here.
#include "platform/critical_section.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

struct SectionLock {
  std::recursive_mutex mutex;
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // changed only by the owner
};

SectionLock* LockOf(const CRITICAL_SECTION* section) { return static_cast<SectionLock*>(section->impl); }

[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "critical section misuse: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->impl = new SectionLock;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  SectionLock* lock = LockOf(section);
  lock->mutex.lock();
  if (lock->depth++ == 0) lock->owner = std::this_thread::get_id();
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  SectionLock* lock = LockOf(section);
  if (lock->owner.load() != std::this_thread::get_id()) Misuse("left by a thread that does not hold it");
  if (--lock->depth == 0) lock->owner = std::thread::id();
  lock->mutex.unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  SectionLock* lock = LockOf(section);
  if (lock->owner.load() != std::thread::id()) Misuse("deleted while held");
  delete lock;
  section->impl = nullptr;
}

namespace platform {

bool IsHeldByCurrentThread(const CRITICAL_SECTION* section) {
  return LockOf(section)->owner.load() == std::this_thread::get_id();
}

int EntryDepthOfCurrentThread(const CRITICAL_SECTION* section) {
  return IsHeldByCurrentThread(section) ? LockOf(section)->depth : 0;
}

}  // namespace platform
