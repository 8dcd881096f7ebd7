// The module's thread object: started, stopped and joined, again after a join; a
// join from the thread itself refused aloud; woken; and what its platform calls'
// failures leave. Every test leaves no handle and no thread behind.
#include "threads/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/standins.h"

namespace {

constexpr auto kBound = std::chrono::seconds(20);

class WorkerThreadTest : public testing::Test {
 public:
  void SetUp() override { platform::ResetDebugOutput(); }
  void TearDown() override {
    platform::ClearFaults();
    EXPECT_EQ(platform::OpenKernelHandles(), handles_);
    EXPECT_EQ(platform::RunningKernelThreads(), threads_);
  }

  // Notes a step of a routine, for the test to wait on.
  void Note(int step) {
    {
      std::lock_guard<std::mutex> hold(lock);
      steps = step;
    }
    changed.notify_all();
  }
  bool WaitForStep(int step) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kBound, [&] { return steps >= step; });
  }

  std::mutex lock;
  std::condition_variable changed;
  int steps = 0;

 private:
  const int handles_ = platform::OpenKernelHandles();
  const int threads_ = platform::RunningKernelThreads();
};

// The routine of most tests: counts its wakes until it is asked to stop.
struct Waiter {
  WorkerThread* thread;
  WorkerThreadTest* test = nullptr;  // told of each start, when set
  int starts = 0;
  bool stopSeenAtStart = false;
  std::atomic<int> wakes{0};
  std::atomic<bool> ended{false};
};

void WaitUntilStopped(void* context) {
  auto* waiter = static_cast<Waiter*>(context);
  waiter->stopSeenAtStart = waiter->thread->StopRequested();
  if (waiter->test != nullptr) waiter->test->Note(++waiter->starts);
  while (!waiter->thread->StopRequested()) {
    waiter->thread->Wait(INFINITE);
    waiter->wakes.fetch_add(1);
  }
  waiter->ended = true;
}

TEST_F(WorkerThreadTest, StopEndsTheRoutineAndJoinWaitsForItAgainAfterEachStart) {
  WorkerThread thread("test");
  Waiter waiter{&thread, this};
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.Join(), S_OK) << "a join with no thread started";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("start " + std::to_string(round + 1));
    waiter.ended = false;
    ASSERT_EQ(thread.Start(&WaitUntilStopped, &waiter), S_OK);
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.OnThread());
    EXPECT_EQ(thread.Start(&WaitUntilStopped, &waiter), E_UNEXPECTED) << "a second start";
    ASSERT_TRUE(WaitForStep(round + 1)) << "the routine did not begin";
    thread.Stop();
    ASSERT_EQ(thread.Join(), S_OK);
    EXPECT_TRUE(waiter.ended.load());
    // The stop of the last round is not the next one's.
    EXPECT_FALSE(waiter.stopSeenAtStart);
    EXPECT_FALSE(thread.Started());
  }
}

TEST_F(WorkerThreadTest, AJoinThatTimesOutLeavesTheThreadStarted) {
  WorkerThread thread("test");
  Waiter waiter{&thread};
  ASSERT_EQ(thread.Start(&WaitUntilStopped, &waiter), S_OK);
  EXPECT_EQ(thread.Join(0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_TRUE(thread.Started());
  thread.Stop();
  EXPECT_EQ(thread.Join(), S_OK);
}

TEST_F(WorkerThreadTest, WakeEndsTheRoutinesWaitWithoutStoppingIt) {
  WorkerThread thread("test");
  struct Counter {
    WorkerThreadTest* test;
    WorkerThread* thread;
  } counter{this, &thread};
  ASSERT_EQ(thread.Start(
                [](void* context) {
                  auto* c = static_cast<Counter*>(context);
                  for (int wakes = 1; !c->thread->StopRequested(); ++wakes) {
                    c->thread->Wait(INFINITE);
                    c->test->Note(wakes);
                  }
                },
                &counter),
            S_OK);
  for (int wake = 1; wake <= 3; ++wake) {
    thread.Wake();
    ASSERT_TRUE(WaitForStep(wake)) << "wake " << wake << " did not end the wait";
  }
  EXPECT_TRUE(thread.Started());
  thread.Stop();
  EXPECT_EQ(thread.Join(), S_OK);
}

TEST_F(WorkerThreadTest, WaitEndsWhenTheOtherHandleIsSignalled) {
  WorkerThread thread("test");
  const HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(other, nullptr);
  struct Context {
    WorkerThreadTest* test;
    WorkerThread* thread;
    HANDLE other;
  } context{this, &thread, other};
  ASSERT_EQ(thread.Start(
                [](void* p) {
                  auto* c = static_cast<Context*>(p);
                  c->thread->Wait(INFINITE, c->other);
                  c->test->Note(1);
                },
                &context),
            S_OK);
  SetEvent(other);
  EXPECT_TRUE(WaitForStep(1));
  EXPECT_EQ(thread.Join(), S_OK);
  CloseHandle(other);
}

// What the routine saw of itself: a join refused, a stop taken back.
struct OnItself {
  WorkerThread* thread;
  bool onThread = false;
  HRESULT joined = S_OK;
  HRESULT cancelled = E_FAIL;
  bool stopAfterCancel = true;
};

TEST_F(WorkerThreadTest, AJoinFromTheThreadItselfIsRefusedAloudAndTheNextJoinWaits) {
  WorkerThread thread("self-joining");
  OnItself seen{&thread};
  ASSERT_EQ(thread.Start(
                [](void* context) {
                  auto* s = static_cast<OnItself*>(context);
                  s->onThread = s->thread->OnThread();
                  s->joined = s->thread->Join();
                },
                &seen),
            S_OK);
  ASSERT_EQ(thread.Join(), S_OK);
  EXPECT_TRUE(seen.onThread);
  EXPECT_EQ(seen.joined, kJoinFromItself);
  EXPECT_NE(platform::DebugOutput().find("self-joining thread was asked to join itself"),
            std::string::npos)
      << "the refusal said nothing: " << platform::DebugOutput();
}

TEST_F(WorkerThreadTest, OnlyTheThreadItselfTakesBackAStop) {
  WorkerThread thread("test");
  OnItself seen{&thread};
  EXPECT_EQ(thread.CancelStop(), E_UNEXPECTED) << "from a thread that is not the one started";
  ASSERT_EQ(thread.Start(
                [](void* context) {
                  auto* s = static_cast<OnItself*>(context);
                  // As a stop and a run made from inside a call of the thread.
                  s->thread->Stop();
                  s->cancelled = s->thread->CancelStop();
                  s->stopAfterCancel = s->thread->StopRequested();
                },
                &seen),
            S_OK);
  ASSERT_EQ(thread.Join(), S_OK);
  EXPECT_EQ(seen.cancelled, S_OK);
  EXPECT_FALSE(seen.stopAfterCancel);
}

// The platform calls the object makes, each failing in turn: the start reports the
// platform's failure and leaves nothing started.
TEST_F(WorkerThreadTest, AStartWhoseEventOrThreadCannotBeMadeFailsAndLeavesNothing) {
  const struct {
    const char* call;
    int nth;  // counted from the object's construction
  } cases[] = {
      // The wake event, made by the constructor.
      {"CreateEventW", 1},
      // The thread itself.
      {"CreateThread", 2},
  };
  for (const auto& c : cases) {
    platform::FailNthPlatformCall(c.nth);
    WorkerThread thread("test");
    Waiter waiter{&thread};
    EXPECT_EQ(thread.Start(&WaitUntilStopped, &waiter), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY))
        << c.call;
    EXPECT_STREQ(platform::FailedPlatformCall(), c.call);
    EXPECT_FALSE(thread.Started()) << c.call;
    platform::ClearFaults();
    EXPECT_EQ(thread.Join(), S_OK) << c.call;
  }
}

}  // namespace
