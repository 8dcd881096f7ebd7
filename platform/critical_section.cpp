// Stands in for Win32 critical sections: a lock word of our own behind the
// section's opaque pointer, taken with one atomic exchange when it is free and
// slept on with a futex when it is not, as the platform's sections do. It keeps
// the owner and the entry depth, which make it re-entrant and let tests ask who
// holds it. Misuse that Windows leaves undefined (leaving a section one does not
// hold, deleting a held section) stops the program here.
#include "platform/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// One cache line each, so that sections used by different threads never share one.
struct alignas(64) FutexSection {
  // 0: free; 1: held; 2: held and a thread may be asleep waiting for it.
  std::atomic<int> word{0};
  // The holder's marker (ThisThread); written only by the holder.
  std::atomic<const void*> owner{nullptr};
  int depth = 0;  // changed only by the owner
};

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex is the lock word itself");

// An address unique to the calling thread, read without a call.
const void* ThisThread() {
  static thread_local const char marker = 0;
  return &marker;
}

FutexSection* LockOf(const CRITICAL_SECTION* section) {
  return static_cast<FutexSection*>(section->impl);
}

int* FutexOf(FutexSection* lock) { return reinterpret_cast<int*>(&lock->word); }

// ThreadSanitizer does not see the futex: it is told where the lock is taken and
// given back, so that it orders what the holders do and checks the lock order.
void AnnounceCreate(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_create(lock, 0);
#else
  (void)lock;
#endif
}
void AnnounceDestroy(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_destroy(lock, 0);
#else
  (void)lock;
#endif
}
void AnnouncePreLock(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(lock, 0);
#else
  (void)lock;
#endif
}
void AnnouncePostLock(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_post_lock(lock, 0, 0);
#else
  (void)lock;
#endif
}
void AnnouncePreUnlock(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_unlock(lock, 0);
#else
  (void)lock;
#endif
}
void AnnouncePostUnlock(FutexSection* lock) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_post_unlock(lock, 0);
#else
  (void)lock;
#endif
}

// The lock word was not free: mark it waited for and sleep until it is handed back.
void WaitFor(FutexSection* lock) {
  while (lock->word.exchange(2, std::memory_order_acquire) != 0) {
    syscall(SYS_futex, FutexOf(lock), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "critical section misuse: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  auto* lock = new FutexSection;
  AnnounceCreate(lock);
  section->impl = lock;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  FutexSection* lock = LockOf(section);
  const void* me = ThisThread();
  // Only this thread ever stores its own marker, so it reads it back only while it
  // holds the section.
  if (lock->owner.load(std::memory_order_relaxed) == me) {
    ++lock->depth;
    return;
  }
  AnnouncePreLock(lock);
  int expected = 0;
  if (!lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) WaitFor(lock);
  AnnouncePostLock(lock);
  lock->owner.store(me, std::memory_order_relaxed);
  lock->depth = 1;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  FutexSection* lock = LockOf(section);
  if (lock->owner.load(std::memory_order_relaxed) != ThisThread()) {
    Misuse("left by a thread that does not hold it");
  }
  if (--lock->depth != 0) return;
  lock->owner.store(nullptr, std::memory_order_relaxed);
  AnnouncePreUnlock(lock);
  if (lock->word.exchange(0, std::memory_order_release) == 2) {
    syscall(SYS_futex, FutexOf(lock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  AnnouncePostUnlock(lock);
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  FutexSection* lock = LockOf(section);
  if (lock->owner.load(std::memory_order_relaxed) != nullptr) Misuse("deleted while held");
  AnnounceDestroy(lock);
  delete lock;
  section->impl = nullptr;
}

namespace platform {

bool IsHeldByCurrentThread(const CRITICAL_SECTION* section) {
  return LockOf(section)->owner.load(std::memory_order_relaxed) == ThisThread();
}

int EntryDepthOfCurrentThread(const CRITICAL_SECTION* section) {
  return IsHeldByCurrentThread(section) ? LockOf(section)->depth : 0;
}

}  // namespace platform
