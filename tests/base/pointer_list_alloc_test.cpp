// The pointer list when node allocation fails.
#include "base/pointer_list.h"
#include "platform/task_memory.h"
#include "pointer_list_fixture.h"

namespace pointer_list_test {
namespace {

// Disarms the failure even when a test ends early on a failed assertion, so it cannot reach the
// allocations of a later test.
class PointerListAllocationTest : public PointerListTest {
 protected:
  void TearDown() override {
    platform::ClearAllocationFault();
    PointerListTest::TearDown();
  }
};

TEST_F(PointerListAllocationTest, FailedAddTailLeavesTheListUnchanged) {
  PointerList list;
  list.AddTail(&a);
  // Armed after the first node exists, so the failure falls on the node for b. Only that one
  // allocation fails, and the node for c succeeds without disarming.
  platform::FailAllocation(1);
  EXPECT_EQ(list.AddTail(&b), nullptr);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(Items(list), (std::vector<void*>{&a}));
  // The next node links after the old last one.
  EXPECT_NE(list.AddTail(&c), nullptr);
  EXPECT_EQ(Items(list), (std::vector<void*>{&a, &c}));
}

TEST_F(PointerListAllocationTest, AppendAllStopsAtTheFailedNodeAndKeepsTheOnesBefore) {
  PointerList three;
  three.AddTail(&b);
  three.AddTail(&c);
  three.AddTail(&d);
  const std::vector<void*> all = {&a, &b, &c, &d};

  // Fail the n-th node until none fails: n - 1 items arrive, then FALSE.
  for (int n = 1;; ++n) {
    PointerList list;
    list.AddTail(&a);
    platform::FailAllocation(n);
    const BOOL appended = list.AppendAll(three);
    const bool failed = platform::AllocationFailureHit();
    platform::ClearAllocationFault();
    if (!failed) {
      EXPECT_EQ(appended, TRUE);
      EXPECT_EQ(Items(list), all);
      EXPECT_EQ(n, 4) << "one allocation per item";
      break;
    }
    EXPECT_EQ(appended, FALSE) << "failing node " << n;
    // With n = 2, the node for b is made and the one for c fails, leaving a and b: the item
    // already there plus n - 1 copied ones.
    EXPECT_EQ(Items(list), std::vector<void*>(all.begin(), all.begin() + n))
        << "failing node " << n;
    EXPECT_EQ(list.Count(), n) << "failing node " << n;
    // The source list keeps its items however far the append got.
    EXPECT_EQ(Items(three), std::vector<void*>(all.begin() + 1, all.end()));
    // Ends the sweep if the failure is hit every time, which would otherwise loop forever.
    ASSERT_LT(n, 10);
  }
}

}  // namespace
}  // namespace pointer_list_test
