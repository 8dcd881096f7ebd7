/*
 * Checks the platform layer's events, mutexes, threads, file mappings and performance counter
 * against the behaviour that Win32 callers rely on: wait results, last errors, names, access
 * rights and lifetimes. Tests hold handles in Owned, which closes them at the end of the scope,
 * and use OnOtherThread where ownership depends on the calling thread. The fixture notes the
 * process's counts of handles, views and running threads at construction and compares them in
 * TearDown, so each test must unmap its views and let its threads end. Tables of rows pair a
 * failing call with the last error it must leave.
 */
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure_injection.h"
#include "platform/standins.h"

namespace {

// Bound of every wait for something that is bound to happen.
constexpr DWORD kBound = 10000;

// Closes a handle at the end of the scope, so that a failed check leaks nothing.
class Owned {
 public:
  explicit Owned(HANDLE handle = nullptr) : handle_(handle) {}
  ~Owned() {
    // A failed creation leaves null here, and closing null would set the last error.
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return handle_; }
  // Closes it now; the result of CloseHandle.
  BOOL Close() {
    // The member is cleared before closing, so the destructor does not close the handle again;
    // get() answers null from then on.
    HANDLE handle = handle_;
    handle_ = nullptr;
    return CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

// A thread made by CreateThread that runs body, which the caller keeps until the
// thread has ended.
HANDLE StartThread(std::function<DWORD()>* body, DWORD* id = nullptr) {
  // A lambda without captures converts to the plain function pointer that CreateThread takes, so
  // the body travels through the thread parameter as a pointer. It is not copied, which is why it
  // has to outlive the thread.
  return CreateThread(
      nullptr, 0, [](LPVOID run) { return (*static_cast<std::function<DWORD()>*>(run))(); }, body,
      0, id);
}

// Runs body on another thread and gives back what it returned.
DWORD OnOtherThread(const std::function<DWORD()>& body) {
  DWORD result = 0;
  std::thread other([&] { result = body(); });
  // Joining before the read makes the result visible to this thread without a lock or an atomic.
  other.join();
  return result;
}

// Whether the call failed with the expected last error.
bool FailedWith(bool failed, DWORD error) { return failed && GetLastError() == error; }

// Every test leaves the handles, views and threads as it found them, and no
// failure armed.
class KernelObjectsTest : public testing::Test {
 protected:
  void TearDown() override {
    // Disarms a fault that a test left armed, as the last failure injection test does.
    platform::ClearFaults();
    // The Owned locals of the test body are gone by now, so a difference means a handle that
    // nothing closed.
    EXPECT_EQ(platform::OpenKernelHandles(), handles_);
    EXPECT_EQ(platform::MappedViews(), views_);
    EXPECT_EQ(platform::RunningKernelThreads(), threads_);
  }

 private:
  // Initialized at construction, before the test body opens anything. The counts cover the whole
  // process, so they are compared with these values instead of 0.
  const int handles_ = platform::OpenKernelHandles();
  const int views_ = platform::MappedViews();
  const int threads_ = platform::RunningKernelThreads();
};

// Events.

TEST_F(KernelObjectsTest, EventsKeepOrDropTheirSignalAsTheirResetSays) {
  const struct {
    const char* row;
    BOOL manualReset;
    // Whether the event starts out signalled; the first wait of each row tests just this.
    BOOL initialState;
    DWORD firstWait;
    DWORD secondWait;
  } cases[] = {
      // A manual-reset event stays set through any number of waits.
      {"manual, set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      // An auto-reset event is reset by the wait it releases.
      {"auto, set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, clear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    Owned event(CreateEventW(nullptr, c.manualReset, c.initialState, nullptr));
    ASSERT_NE(event.get(), nullptr) << c.row;
    // A timeout of 0 polls: it answers the present state and, on an auto-reset event, still takes
    // the signal.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.firstWait) << c.row;
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.secondWait) << c.row;
    EXPECT_TRUE(SetEvent(event.get())) << c.row;
    // Clears the signal for both kinds of event, so the wait below times out whichever kind the
    // row uses.
    EXPECT_TRUE(ResetEvent(event.get())) << c.row;
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << c.row;
    EXPECT_TRUE(SetEvent(event.get())) << c.row;
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0) << c.row;
  }
}

TEST_F(KernelObjectsTest, WaitForAnyAnswersTheFirstSignalledOrTimesOut) {
  // Two auto-reset events and one manual-reset event, so that the answers below show which signals
  // a wait takes.
  Owned first(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned second(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned third(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE events[] = {first.get(), second.get(), third.get()};

  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A timeout waits its time out, and no less.
  const auto start = std::chrono::steady_clock::now();
  // All three events are still clear, so this call sleeps for its full 20 ms.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  // Just a lower bound, since a loaded machine may wake the thread later. A steady clock keeps
  // changes of the system time out of it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  SetEvent(second.get());
  SetEvent(third.get());
  // The lowest index wins, and only its auto-reset event is taken.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The wait before took the signal at index 1, so index 2 is now the lowest one set. Being
  // manual-reset, it answers again on the next line.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(first.get());
  // The event at index 2 is still set, but index 0 comes first.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, kBound), WAIT_OBJECT_0);
}

// A signal set by another thread at any moment, before the wait or while it
// checks or sleeps, ends the wait: the two threads pass the turn back and forth.
TEST_F(KernelObjectsTest, WaitForAnyMissesNoSignalFromAnotherThread) {
  // Many short rounds, so that signals arrive at different points of the wait.
  constexpr int kRounds = 2000;
  Owned idle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned ping(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned pong(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The bound turns a lost signal into the end of this thread instead of a join that hangs.
      if (WaitForSingleObject(pong.get(), kBound) != WAIT_OBJECT_0) return;
      SetEvent(ping.get());
    }
  });
  // The idle event at index 0 is not set in this test, so each answer has to come from index 1 and
  // the wait has to watch more than its first handle.
  const HANDLE events[] = {idle.get(), ping.get()};
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    // One round: this thread sets pong, the other takes it and sets ping, and the wait below takes
    // ping. Both are auto-reset, so no signal carries over into the next round.
    SetEvent(pong.get());
    // After a failed round the other thread runs into its own bound and returns, so the join below
    // still ends.
    if (WaitForMultipleObjects(2, events, FALSE, kBound) != WAIT_OBJECT_0 + 1) break;
    ++answered;
  }
  other.join();
  EXPECT_EQ(answered, kRounds);
}

TEST_F(KernelObjectsTest, AutoResetEventReleasesOneWaiterPerSet) {
  constexpr int kWaiters = 4;
  Owned go(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Auto-reset, so that each report of a woken thread is taken once and a second report would show
  // in the short wait below.
  Owned woke(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(go.get(), kBound) != WAIT_OBJECT_0) return;
      // Raised before the report is signalled, so the main thread finds the new count once its
      // wait returns.
      ++released;
      SetEvent(woke.get());
    });
  }
  for (int i = 1; i <= kWaiters; ++i) {
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(woke.get(), kBound), WAIT_OBJECT_0) << "set " << i;
    // No second waiter comes from the same set.
    EXPECT_EQ(WaitForSingleObject(woke.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "set " << i;
    // After set i exactly i threads have come through, for example 2 of the 4 after the second
    // set.
    EXPECT_EQ(released, i) << "set " << i;
  }
  for (auto& waiter : waiters) waiter.join();
}

TEST_F(KernelObjectsTest, ManualResetEventReleasesEveryWaiter) {
  constexpr int kWaiters = 4;
  // Manual-reset: one SetEvent also releases the threads that reach their wait after it.
  Owned go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(go.get(), kBound) == WAIT_OBJECT_0) ++released;
    });
  }
  SetEvent(go.get());
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, kWaiters);
}

// Mutexes.

TEST_F(KernelObjectsTest, MutexIsRecursiveForItsOwnerAndHeldUntilTheLastRelease) {
  // TRUE makes the calling thread the owner at creation, which is the first hold; the wait below
  // adds a second. Two releases are then needed before another thread can take the mutex.
  Owned mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(mutex.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  const auto otherTakes = [&] {
    // The probe has to run on another thread, because a wait by the owner would succeed and just
    // add a hold.
    return OnOtherThread([&] {
      const DWORD result = WaitForSingleObject(mutex.get(), 0);
      // Gives the mutex back, so that the probe does not itself end as an owner and leave it
      // abandoned.
      if (result == WAIT_OBJECT_0) ReleaseMutex(mutex.get());
      return result;
    });
  };
  EXPECT_EQ(otherTakes(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  // One of the two holds is left, so the other thread is still kept out.
  EXPECT_EQ(otherTakes(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(otherTakes(), WAIT_OBJECT_0);
  // A third release against two holds: this thread no longer owns the mutex.
  EXPECT_TRUE(FailedWith(!ReleaseMutex(mutex.get()), ERROR_NOT_OWNER));
}

TEST_F(KernelObjectsTest, OnlyTheOwnerReleasesAMutex) {
  Owned mutex(CreateMutexW(nullptr, TRUE, nullptr));
  // The last error belongs to the thread that made the call, so it is read inside the body and
  // carried back as the result.
  EXPECT_EQ(
      OnOtherThread([&] { return ReleaseMutex(mutex.get()) ? ERROR_SUCCESS : GetLastError(); }),
      static_cast<DWORD>(ERROR_NOT_OWNER));
  // The refused release must not have freed the mutex: it is still held by the thread that created
  // it.
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex.get(), 0); }),
            static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

// However its owner is gone, the mutex's next taker hears it was abandoned, owns
// it, and the wait after that is an ordinary one.
TEST_F(KernelObjectsTest, AMutexWhoseOwnerIsGoneIsAbandoned) {
  const struct {
    const char* row;
    // Gets a mutex that nobody owns and has to leave it abandoned.
    std::function<void(HANDLE)> abandon;
  } cases[] = {
      // The test control, for an owner in "another process".
      {"AbandonMutex",
       [](HANDLE mutex) {
         // This very thread takes the mutex first. After AbandonMutex its next wait has to report
         // the abandonment, not a further hold of its own.
         ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
         EXPECT_TRUE(platform::AbandonMutex(mutex));
       }},
      // A thread of CreateThread that returns owning it.
      {"CreateThread thread ends",
       [](HANDLE mutex) {
         // Kept in a local variable because the thread runs it through a pointer; the wait on the
         // thread's handle below holds the scope open until it has run.
         std::function<DWORD()> take = [&] { return WaitForSingleObject(mutex, 0); };
         Owned thread(StartThread(&take));
         ASSERT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
         DWORD code = 0;
         EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
         // The exit code is the result of the wait, which proves that the thread owned the mutex
         // when it ended.
         EXPECT_EQ(code, WAIT_OBJECT_0);
       }},
      // Any other thread that ends owning it.
      {"std::thread ends",
       [](HANDLE mutex) {
         EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_OBJECT_0);
       }},
  };
  for (const auto& c : cases) {
    Owned mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Owned idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    c.abandon(mutex.get());
    // With the clear event at index 0, the mutex answers at index 1, so the check covers the index
    // that is added to WAIT_ABANDONED_0.
    const HANDLE both[] = {idle.get(), mutex.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1) << c.row;
    // The abandoned wait made this thread the owner, so this one is a recursive hold and the mutex
    // needs two releases.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0) << c.row;
    EXPECT_TRUE(ReleaseMutex(mutex.get())) << c.row;
    EXPECT_TRUE(ReleaseMutex(mutex.get())) << c.row;
    // A new owner gets the plain WAIT_OBJECT_0, so the mark of abandonment was used up by the
    // first wait.
    EXPECT_EQ(OnOtherThread([&] {
                const DWORD result = WaitForSingleObject(mutex.get(), 0);
                ReleaseMutex(mutex.get());
                return result;
              }),
              WAIT_OBJECT_0)
        << c.row;
  }
  Owned unowned(CreateMutexW(nullptr, FALSE, nullptr));
  // Without an owner there is nothing to abandon, and the control says so.
  EXPECT_FALSE(platform::AbandonMutex(unowned.get()));
}

// Threads.

TEST_F(KernelObjectsTest, ThreadHandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
  const int running = platform::RunningKernelThreads();
  // Keeps the thread alive while the main thread looks at its running state.
  Owned release(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  DWORD idInside = 0;
  std::function<DWORD()> body = [&] {
    idInside = GetCurrentThreadId();
    // 42 if the signal came, 1 if the bound ran out, so the exit code also tells how the thread
    // ended.
    return WaitForSingleObject(release.get(), kBound) == WAIT_OBJECT_0 ? 42u : 1u;
  };
  DWORD id = 0;
  Owned thread(StartThread(&body, &id));
  ASSERT_NE(thread.get(), nullptr);
  EXPECT_EQ(platform::RunningKernelThreads(), running + 1);
  // A thread's handle stays clear for as long as the thread runs.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  // The query succeeds on a running thread too, and this value stands in the place of an exit
  // code.
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(release.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
  // The wait does not take the signal of an ended thread: the handle stays set, like a
  // manual-reset event.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
  // The running count has to be down again by the time the handle is signalled, as TearDown
  // depends on it.
  EXPECT_EQ(platform::RunningKernelThreads(), running);
  // Written by the thread and read here after the wait for its end, which puts the write before
  // the read.
  EXPECT_EQ(idInside, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_NE(id, 0u);
}

TEST_F(KernelObjectsTest, ThreadsTakeNoCreationFlags) {
  const DWORD createSuspended = 0x4;
  // The flag is refused outright. Were it ignored, a thread that the caller wanted held back would
  // start running at once.
  EXPECT_TRUE(FailedWith(CreateThread(
                             nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr,
                             createSuspended, nullptr) == nullptr,
                         ERROR_INVALID_PARAMETER));
}

// File mappings.

TEST_F(KernelObjectsTest, MappingsByOneNameShareZeroFilledMemory) {
  constexpr DWORD kSize = 4096;
  // Plants a stale error, to show that creating a new section sets the last error to
  // ERROR_SUCCESS. A caller needs that to tell a new section from one that already existed.
  SetLastError(ERROR_BUSY);
  Owned created(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
                                   WS_TEXT("Local\\shared")));
  ASSERT_NE(created.get(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // A length of 0 maps the whole section.
  auto* view = static_cast<BYTE*>(MapViewOfFile(created.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const std::vector<BYTE> zeros(kSize, 0);
  EXPECT_EQ(std::memcmp(view, zeros.data(), kSize), 0);
  // Marks the first and the last byte, so that the other views are checked at both ends of the
  // section.
  view[0] = 1;
  view[kSize - 1] = 2;

  // Opened by name, and created again by name with another size: the same memory,
  // whose size is the first one.
  Owned opened(OpenFileMappingW(FILE_MAP_READ, FALSE, WS_TEXT("Local\\shared")));
  ASSERT_NE(opened.get(), nullptr);
  // Asks for 8192 bytes but gets a handle to the existing 4096. The call succeeds, and just the
  // last error shows that the section is not new.
  Owned again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * kSize,
                                 WS_TEXT("Local\\shared")));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Each open or create gives a handle of its own, to be closed on its own, even though the memory
  // is shared.
  EXPECT_NE(opened.get(), created.get());
  EXPECT_NE(again.get(), created.get());
  for (HANDLE handle : {opened.get(), again.get()}) {
    auto* other = static_cast<const BYTE*>(MapViewOfFile(handle, FILE_MAP_READ, 0, 0, kSize));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[0], 1);
    EXPECT_EQ(other[kSize - 1], 2);
    EXPECT_TRUE(UnmapViewOfFile(other));
    // 4097 bytes do not fit, even through the handle whose creation asked for 8192.
    EXPECT_TRUE(FailedWith(MapViewOfFile(handle, FILE_MAP_READ, 0, 0, kSize + 1) == nullptr,
                           ERROR_ACCESS_DENIED));
  }
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KernelObjectsTest, AViewKeepsTheMemoryButNotTheName) {
  constexpr DWORD kSize = 64;
  const LPCWSTR name = WS_TEXT("Local\\kept");
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name));
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[kSize - 1] = 7;
  // Closes the only handle. The view keeps the memory alive from here on, while the name goes at
  // once.
  EXPECT_TRUE(mapping.Close());

  EXPECT_EQ(view[kSize - 1], 7);
  // Asked by name while the old view is still mapped, so a view alone does not hold the name.
  EXPECT_FALSE(platform::KernelObjectNamed(name));
  EXPECT_TRUE(
      FailedWith(OpenFileMappingW(FILE_MAP_READ, FALSE, name) == nullptr, ERROR_FILE_NOT_FOUND));
  // The name now makes a new section.
  Owned fresh(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name));
  ASSERT_NE(fresh.get(), nullptr);
  // Not ERROR_ALREADY_EXISTS, although the memory of the first section is still in use.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* freshView = static_cast<BYTE*>(MapViewOfFile(fresh.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(freshView, nullptr);
  // The old view holds 7 at this offset, so a 0 here proves that the two sections have separate
  // memory.
  EXPECT_EQ(freshView[kSize - 1], 0);
  EXPECT_TRUE(UnmapViewOfFile(freshView));
  // The old view can still be written after another section has taken its name.
  view[0] = 1;
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address stopped being a view with the first unmapping, so a second one is refused.
  EXPECT_TRUE(FailedWith(!UnmapViewOfFile(view), ERROR_INVALID_ADDRESS));
}

TEST_F(KernelObjectsTest, MappingsTakeOnlyWhatTheStandInServes) {
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr));
  // Named so that the next line can open it a second time with fewer rights.
  Owned readOnly(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100,
                                    WS_TEXT("Local\\ro")));
  // Opened with FILE_MAP_READ alone: what a handle allows comes from how it was opened, not from
  // the section, which is read-write.
  Owned readHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, WS_TEXT("Local\\ro")));
  Owned event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const DWORD pageReadOnly = 0x02;
  const struct {
    const char* row;
    std::function<bool()> fails;  // true when the call failed
    DWORD error;
  } cases[] = {
      {"section of 0 bytes",
       [] {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr) ==
                nullptr;
       },
       ERROR_INVALID_PARAMETER},
      {"a file other than the paging file",
       [&] {
         // An event's handle stands where a file's would. Just INVALID_HANDLE_VALUE, which asks
         // for memory backed by the paging file, is accepted.
         return CreateFileMappingW(event.get(), nullptr, PAGE_READWRITE, 0, 100, nullptr) ==
                nullptr;
       },
       ERROR_INVALID_PARAMETER},
      {"read-only protection",
       [&] {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, pageReadOnly, 0, 100, nullptr) ==
                nullptr;
       },
       ERROR_INVALID_PARAMETER},
      {"a section of 4 GiB",
       [] {
         // The size comes in two halves: a high part of 1 and a low part of 0 make 2^32 bytes.
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 1, 0, nullptr) ==
                nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {"a view past the section",
       [&] { return MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 101) == nullptr; },
       ERROR_ACCESS_DENIED},
      {"a view at an offset",
       [&] { return MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 65536, 0) == nullptr; },
       ERROR_INVALID_PARAMETER},
      {"a writable view through a read-only handle",
       [&] { return MapViewOfFile(readHandle.get(), FILE_MAP_WRITE, 0, 0, 0) == nullptr; },
       ERROR_ACCESS_DENIED},
      {"a view of an event",
       [&] { return MapViewOfFile(event.get(), FILE_MAP_READ, 0, 0, 0) == nullptr; },
       ERROR_INVALID_HANDLE},
      {"unmapping what is no view", [&] { return !UnmapViewOfFile(&mapping); },
       ERROR_INVALID_ADDRESS},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the error checked below comes from this row's call and not
    // from the one before.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.fails()) << c.row;
    EXPECT_EQ(GetLastError(), c.error) << c.row;
  }
  // The largest view that fits: 100 bytes are mapped, where the row above asking for 101 is
  // refused.
  void* whole = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 100);
  EXPECT_NE(whole, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(whole));
}

// Names, kinds and rights.

// The kinds that take names, each made and opened by name.
struct NamedKind {
  const char* kind;
  // Makes an object by this name or, if the name is taken by the same kind, gives another handle
  // to it.
  std::function<HANDLE(LPCWSTR)> create;
  std::function<HANDLE(LPCWSTR)> open;  // empty: no open call
};

// The mutex entry has no open function, so users of the list have to test open before calling it.
// The lambdas capture nothing, so the returned list depends on no local state.
std::vector<NamedKind> NamedKinds() {
  return {
      {"event", [](LPCWSTR name) { return CreateEventW(nullptr, TRUE, FALSE, name); },
       [](LPCWSTR name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, name); }},
      {"mutex", [](LPCWSTR name) { return CreateMutexW(nullptr, FALSE, name); }, nullptr},
      {"file mapping",
       [](LPCWSTR name) {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
       },
       [](LPCWSTR name) { return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name); }},
  };
}

TEST_F(KernelObjectsTest, ANameLastsWhileAHandleHoldsItsObject) {
  const LPCWSTR name = WS_TEXT("Local\\name");
  for (const NamedKind& k : NamedKinds()) {
    // A stale error that the creation has to replace with ERROR_SUCCESS, since that is how a new
    // object is told from an existing one.
    SetLastError(ERROR_BUSY);
    Owned first(k.create(name));
    ASSERT_NE(first.get(), nullptr) << k.kind;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << k.kind;
    // A second handle to the first object, not a second object.
    Owned second(k.create(name));
    ASSERT_NE(second.get(), nullptr) << k.kind;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << k.kind;
    // The handle that created the object has no special part: the name stays for as long as the
    // other handle is open.
    EXPECT_TRUE(first.Close()) << k.kind;
    EXPECT_TRUE(platform::KernelObjectNamed(name)) << k.kind;
    if (k.open) {
      // Closed at the end of this block. If it stayed open, it would hold the object and the name
      // would outlast second.Close() below.
      Owned opened(k.open(name));
      EXPECT_NE(opened.get(), nullptr) << k.kind;
    }
    EXPECT_TRUE(second.Close()) << k.kind;
    EXPECT_FALSE(platform::KernelObjectNamed(name)) << k.kind;
    if (k.open) {
      // With the last handle closed, opening the name fails as if it had never been used.
      EXPECT_TRUE(FailedWith(k.open(name) == nullptr, ERROR_FILE_NOT_FOUND)) << k.kind;
    }
    // The name can be used again, and the object is reported as new.
    Owned reborn(k.create(name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << k.kind;
    // An empty name is no name.
    Owned unnamed(k.create(WS_TEXT("")));
    Owned unnamedToo(k.create(WS_TEXT("")));
    // Had the empty string counted as a name, the second creation would have answered
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << k.kind;
  }
}

TEST_F(KernelObjectsTest, ANameOfOneKindIsNoneOfAnother) {
  const LPCWSTR name = WS_TEXT("Local\\taken");
  // Kept in one list for both loops, because an entry is recognized by its address below.
  const std::vector<NamedKind> kinds = NamedKinds();
  for (const NamedKind& holder : kinds) {
    // Closed at the end of each round, which frees the name for the next kind.
    Owned held(holder.create(name));
    ASSERT_NE(held.get(), nullptr) << holder.kind;
    for (const NamedKind& other : kinds) {
      if (&other == &holder) continue;
      const std::string row = std::string(other.kind) + " by the name of a " + holder.kind;
      // The name exists, but for an object of another kind, so the call fails instead of giving a
      // handle with ERROR_ALREADY_EXISTS.
      EXPECT_TRUE(FailedWith(other.create(name) == nullptr, ERROR_INVALID_HANDLE)) << row;
      if (other.open) {
        EXPECT_TRUE(FailedWith(other.open(name) == nullptr, ERROR_INVALID_HANDLE))
            << "open " << row;
      }
    }
  }
}

TEST_F(KernelObjectsTest, HandlesServeOnlyTheirKindAndRights) {
  // Named so that the two handles with fewer rights can be opened to the same event.
  Owned event(CreateEventW(nullptr, TRUE, FALSE, WS_TEXT("Local\\rights")));
  Owned mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr));
  // May be waited on but not set.
  Owned waitOnly(OpenEventW(SYNCHRONIZE, FALSE, WS_TEXT("Local\\rights")));
  // May be set but not waited on.
  Owned setOnly(OpenEventW(EVENT_MODIFY_STATE, FALSE, WS_TEXT("Local\\rights")));
  Owned closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Remembered here because Close() clears the member; the rows below need the old value.
  const HANDLE closedHandle = closed.get();
  closed.Close();
  DWORD code = 0;
  const struct {
    const char* row;
    std::function<bool()> fails;
    DWORD error;
  } cases[] = {
      {"SetEvent on a mutex", [&] { return !SetEvent(mutex.get()); }, ERROR_INVALID_HANDLE},
      {"ResetEvent on a mapping", [&] { return !ResetEvent(mapping.get()); }, ERROR_INVALID_HANDLE},
      {"ReleaseMutex on an event", [&] { return !ReleaseMutex(event.get()); },
       ERROR_INVALID_HANDLE},
      {"GetExitCodeThread of an event", [&] { return !GetExitCodeThread(event.get(), &code); },
       ERROR_INVALID_HANDLE},
      // Mapping handles have no right to be waited on.
      {"a wait on a mapping", [&] { return WaitForSingleObject(mapping.get(), 0) == WAIT_FAILED; },
       ERROR_ACCESS_DENIED},
      {"SetEvent without EVENT_MODIFY_STATE", [&] { return !SetEvent(waitOnly.get()); },
       ERROR_ACCESS_DENIED},
      {"a wait without SYNCHRONIZE",
       [&] { return WaitForSingleObject(setOnly.get(), 0) == WAIT_FAILED; }, ERROR_ACCESS_DENIED},
      {"a closed handle", [&] { return !CloseHandle(closedHandle); }, ERROR_INVALID_HANDLE},
      {"a wait on a closed handle",
       [&] { return WaitForSingleObject(closedHandle, 0) == WAIT_FAILED; }, ERROR_INVALID_HANDLE},
      {"a null handle", [] { return !CloseHandle(nullptr); }, ERROR_INVALID_HANDLE},
      {"INVALID_HANDLE_VALUE", [] { return !CloseHandle(INVALID_HANDLE_VALUE); },
       ERROR_INVALID_HANDLE},
      {"waiting for all",
       [&] {
         // Both handles are valid, so the failure comes from the TRUE that asks to wait for all of
         // them.
         const HANDLE both[] = {event.get(), mutex.get()};
         return WaitForMultipleObjects(2, both, TRUE, 0) == WAIT_FAILED;
       },
       ERROR_INVALID_PARAMETER},
      {"waiting for none",
       [&] { return WaitForMultipleObjects(0, nullptr, FALSE, 0) == WAIT_FAILED; },
       ERROR_INVALID_PARAMETER},
      {"waiting for more than MAXIMUM_WAIT_OBJECTS",
       [&] {
         // One valid event repeated one time more than the limit allows, so the number of handles
         // is the one thing wrong with the call.
         const std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.get());
         return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0) ==
                WAIT_FAILED;
       },
       ERROR_INVALID_PARAMETER},
      {"opening no name", [] { return OpenEventW(SYNCHRONIZE, FALSE, nullptr) == nullptr; },
       ERROR_INVALID_PARAMETER},
      {"opening a name nothing has",
       [] { return OpenEventW(SYNCHRONIZE, FALSE, WS_TEXT("Local\\none")) == nullptr; },
       ERROR_FILE_NOT_FOUND},
      {"names are case-sensitive",
       [] { return OpenEventW(SYNCHRONIZE, FALSE, WS_TEXT("Local\\RIGHTS")) == nullptr; },
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Keeps an error of the previous row from passing for this one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.fails()) << c.row;
    EXPECT_EQ(GetLastError(), c.error) << c.row;
  }
  // What the rights allow still works.
  EXPECT_TRUE(SetEvent(setOnly.get()));
  // Set through one handle and seen through the other: both refer to the same event, each with its
  // own right.
  EXPECT_EQ(WaitForSingleObject(waitOnly.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KernelObjectsTest, HandleAndViewCountsFollowOpensAndCloses) {
  // Baselines for this test, so that the checks below count just what it opens itself.
  const int handles = platform::OpenKernelHandles();
  const int views = platform::MappedViews();
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                   WS_TEXT("Local\\counted")));
  Owned opened(OpenFileMappingW(FILE_MAP_READ, FALSE, WS_TEXT("Local\\counted")));
  EXPECT_EQ(platform::OpenKernelHandles(), handles + 2);
  void* first = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  // Mapped through the second handle. Views are counted one by one, even when they show the same
  // section.
  void* second = MapViewOfFile(opened.get(), FILE_MAP_READ, 0, 0, 0);
  EXPECT_EQ(platform::MappedViews(), views + 2);
  EXPECT_TRUE(UnmapViewOfFile(first));
  EXPECT_EQ(platform::MappedViews(), views + 1);
  EXPECT_TRUE(opened.Close());
  // Closing a handle lowers the handle count at once, although the view made through it is still
  // mapped.
  EXPECT_EQ(platform::OpenKernelHandles(), handles + 1);
  // The view can be unmapped after the handle it came from is closed.
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_TRUE(mapping.Close());
  EXPECT_EQ(platform::OpenKernelHandles(), handles);
  EXPECT_EQ(platform::MappedViews(), views);
}

// Failure injection.

// Each fallible call, failed as the first after arming, gives the platform's own
// failure, names itself and changes nothing.
TEST_F(KernelObjectsTest, EachFallibleCallFailsWithItsOwnAnswer) {
  const LPCWSTR name = WS_TEXT("Local\\failing");
  Owned event(CreateEventW(nullptr, TRUE, FALSE, WS_TEXT("Local\\event")));
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                   WS_TEXT("Local\\mapping")));
  // Stays false unless the thread body runs, which a failed CreateThread must not let happen.
  bool ran = false;
  std::function<DWORD()> body = [&] {
    ran = true;
    return 0u;
  };
  const auto handles = [] { return platform::OpenKernelHandles(); };
  // Taken after the event and the mapping are made, so every row has to come back to this number
  // of open handles.
  const int open = handles();
  const int views = platform::MappedViews();
  const struct {
    const char* call;
    std::function<bool()> fails;  // true when it gave its failure
    DWORD error;
    // Checked once the fault is cleared; the two rows that open an existing object have nothing
    // further to check here.
    std::function<bool()> unchanged;
  } cases[] = {
      {"CreateEventW", [&] { return CreateEventW(nullptr, TRUE, FALSE, name) == nullptr; },
       ERROR_NOT_ENOUGH_MEMORY, [&] { return !platform::KernelObjectNamed(name); }},
      {"OpenEventW",
       [] { return OpenEventW(SYNCHRONIZE, FALSE, WS_TEXT("Local\\event")) == nullptr; },
       ERROR_FILE_NOT_FOUND, [] { return true; }},
      {"CreateMutexW", [&] { return CreateMutexW(nullptr, TRUE, name) == nullptr; },
       ERROR_NOT_ENOUGH_MEMORY, [&] { return !platform::KernelObjectNamed(name); }},
      {"CreateThread", [&] { return StartThread(&body) == nullptr; }, ERROR_NOT_ENOUGH_MEMORY,
       [&] { return !ran; }},
      {"CreateFileMappingW",
       [&] {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name) ==
                nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { return !platform::KernelObjectNamed(name); }},
      {"OpenFileMappingW",
       [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, WS_TEXT("Local\\mapping")) == nullptr; },
       ERROR_FILE_NOT_FOUND, [] { return true; }},
      {"MapViewOfFile",
       [&] { return MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) == nullptr; },
       ERROR_NOT_ENOUGH_MEMORY, [&] { return platform::MappedViews() == views; }},
  };
  for (const auto& c : cases) {
    // Armed again for each row, so that the call under test is the first one counted.
    platform::FailNthPlatformCall(1);
    // The argument c.fails() is evaluated before FailedWith reads the last error, so the error
    // belongs to the call under test.
    EXPECT_TRUE(FailedWith(c.fails(), c.error)) << c.call;
    EXPECT_STREQ(platform::FailedPlatformCall(), c.call);
    platform::ClearFaults();
    EXPECT_TRUE(c.unchanged()) << c.call;
    // A failed call must not leave a handle open behind its null result.
    EXPECT_EQ(handles(), open) << c.call;
  }
}

TEST_F(KernelObjectsTest, WaitsSignalsAndClosesAreNotCounted) {
  Owned event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Owned mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr));
  // Mapping a view is a counted call, so it is made before arming, as are the creations above.
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  // Armed for the first call, so if one of the calls below were counted, it would also be the one
  // to fail.
  platform::FailNthPlatformCall(1);
  SetEvent(event.get());
  ResetEvent(event.get());
  // Taken and given back at once, so the mutex does not stay owned by the test thread.
  WaitForSingleObject(mutex.get(), 0);
  ReleaseMutex(mutex.get());
  UnmapViewOfFile(view);
  mapping.Close();
  // The fault is still armed at this point; TearDown clears it.
  EXPECT_EQ(platform::PlatformCallsSinceArmed(), 0);
}

// Time.

TEST_F(KernelObjectsTest, PerformanceCounterTicksTenMillionTimesASecond) {
  LARGE_INTEGER frequency = {};
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  // One tick is 100 ns, the same unit as REFERENCE_TIME.
  EXPECT_EQ(frequency.QuadPart, 10000000);
  LARGE_INTEGER before = {};
  LARGE_INTEGER after = {};
  EXPECT_TRUE(QueryPerformanceCounter(&before));
  Sleep(10);
  EXPECT_TRUE(QueryPerformanceCounter(&after));
  // 10 ms at 10,000,000 ticks a second is at least 100,000 ticks. There is no upper bound, as a
  // sleep may last longer than asked.
  EXPECT_GE(after.QuadPart - before.QuadPart, 10 * frequency.QuadPart / 1000);
}

}  // namespace
