#include "platform/task_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "platform.h"

namespace {

class TaskMemoryTest : public testing::Test {
 protected:
  void TearDown() override {
    platform::ClearAllocationFault();
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), startBlocks);
  }
  const int startBlocks = platform::TaskMemoryBlocksInUse();
};

TEST_F(TaskMemoryTest, TaskMemoryIsUsableAndCountedUntilFreed) {
  void* block = CoTaskMemAlloc(16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 16);
  EXPECT_EQ(platform::TaskMemoryBlocksInUse(), startBlocks + 1);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(platform::TaskMemoryBlocksInUse(), startBlocks);
}

// Task memory and nothrow new share one count: the armed ordinal fails, whichever
// of the two it falls on, and the allocations around it succeed.
TEST_F(TaskMemoryTest, NthAllocationFailsAcrossTaskMemoryAndNothrowNew) {
  platform::FailAllocation(2);
  void* first = CoTaskMemAlloc(8);
  int* second = new (std::nothrow) int(7);
  char* third = new (std::nothrow) char[4];
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_EQ(platform::AllocationsSinceArmed(), 3);
  delete[] third;
  CoTaskMemFree(first);

  // Arming again restarts the count.
  platform::FailAllocation(1);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  EXPECT_EQ(platform::AllocationsSinceArmed(), 1);
}

TEST_F(TaskMemoryTest, ThrowingNewIsNeitherCountedNorFailed) {
  platform::FailAllocation(1);
  auto value = std::make_unique<int>(3);
  EXPECT_EQ(*value, 3);
  EXPECT_EQ(platform::AllocationsSinceArmed(), 0);
  EXPECT_FALSE(platform::AllocationFailureHit());
}

TEST_F(TaskMemoryTest, ClearedFaultStopsCountingAndFailing) {
  platform::FailAllocation(1);
  platform::ClearAllocationFault();
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(platform::AllocationsSinceArmed(), 0);
  CoTaskMemFree(block);
}

// The sweep the framework's tests run: fail allocation n = 1, 2, ... until a run
// meets no injected failure. Here the scenario makes three allocations.
TEST_F(TaskMemoryTest, SweepEndsAfterTheLastAllocation) {
  auto scenario = [] {
    void* a = CoTaskMemAlloc(4);
    int* b = new (std::nothrow) int(1);
    void* c = CoTaskMemAlloc(4);
    bool complete = a != nullptr && b != nullptr && c != nullptr;
    CoTaskMemFree(a);
    delete b;
    CoTaskMemFree(c);
    return complete;
  };
  int n = 1;
  for (;; ++n) {
    platform::FailAllocation(n);
    bool complete = scenario();
    if (!platform::AllocationFailureHit()) {
      EXPECT_TRUE(complete);
      break;
    }
    EXPECT_FALSE(complete) << "n = " << n;
  }
  EXPECT_EQ(n, 4);
}

}  // namespace
