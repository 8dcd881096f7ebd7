/*
 * Checks the interlocked counters and the critical section, on one thread and then between
 * threads. The counter tests compare returned values and then a total after threads have raced on
 * one variable. The section tests enter and leave one section per test and ask the platform
 * helpers who holds it and how deeply. Enters and leaves must balance, because the fixture deletes
 * the section after each test.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform/critical_section.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);

TEST(InterlockedTest, ReturnsTheNewValue) {
  LONG count = 0;
  EXPECT_EQ(InterlockedIncrement(&count), 1);
  EXPECT_EQ(InterlockedIncrement(&count), 2);
  EXPECT_EQ(InterlockedDecrement(&count), 1);
  EXPECT_EQ(InterlockedDecrement(&count), 0);
  // There is no floor at zero; the count goes negative.
  EXPECT_EQ(InterlockedDecrement(&count), -1);
}

TEST(InterlockedTest, ConcurrentChangesAreNotLost) {
  LONG count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each round adds a net 1, so 4 threads of 10000 rounds give 40000. An update that was not
      // atomic could be lost and change the total.
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&count);
        InterlockedIncrement(&count);
        InterlockedDecrement(&count);
      }
    });
  }
  // The plain read of count below is free of races only once all threads have ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count, 40000);
}

class CriticalSectionTest : public testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&section); }
  void TearDown() override { DeleteCriticalSection(&section); }
  CRITICAL_SECTION section;
};

TEST_F(CriticalSectionTest, OwnerMayEnterAgainAndHoldsUntilLastLeave) {
  EXPECT_FALSE(platform::IsHeldByCurrentThread(&section));
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(platform::IsHeldByCurrentThread(&section));
  EXPECT_EQ(platform::EntryDepthOfCurrentThread(&section), 2);
  // The depth was 2, so this leave brings it to 1 and the thread still owns the section; the next
  // one frees it.
  LeaveCriticalSection(&section);
  EXPECT_TRUE(platform::IsHeldByCurrentThread(&section));
  LeaveCriticalSection(&section);
  EXPECT_FALSE(platform::IsHeldByCurrentThread(&section));
  EXPECT_EQ(platform::EntryDepthOfCurrentThread(&section), 0);
}

// Another thread sees the section as not its own, and gets it only once the owner
// has left every entry.
TEST_F(CriticalSectionTest, OtherThreadWaitsForTheOwnersLastLeave) {
  // Both entries are taken before the other thread starts, so its own enter has to wait until they
  // are left.
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::promise<void> entered;
  std::thread other([&] {
    // Holds whether or not the owner has left by now, since the question is only about the calling
    // thread.
    EXPECT_FALSE(platform::IsHeldByCurrentThread(&section));
    EnterCriticalSection(&section);
    EXPECT_TRUE(platform::IsHeldByCurrentThread(&section));
    // Signalled from inside the section, so the future becomes ready only after this thread has
    // got in.
    entered.set_value();
    LeaveCriticalSection(&section);
  });
  std::future<void> otherEntered = entered.get_future();
  LeaveCriticalSection(&section);
  // One of the two entries remains, so the section is not yet free for the other thread.
  EXPECT_TRUE(platform::IsHeldByCurrentThread(&section));
  LeaveCriticalSection(&section);
  EXPECT_EQ(otherEntered.wait_for(kWait), std::future_status::ready);
  other.join();
  EXPECT_FALSE(platform::IsHeldByCurrentThread(&section));
}

}  // namespace
