// Failed allocations of the source stream pin base: joining the pin array and
// allocating the identifier.
#include <gtest/gtest.h>

#include "com_ptr.h"
#include "platform/task_memory.h"
#include "test_source.h"

namespace {

class SourceStreamFaultTest : public testing::Test {
 protected:
  // Also runs after a failed assertion, so an armed fault cannot leak into the next test.
  void TearDown() override { platform::ClearAllocationFault(); }
};

TEST_F(SourceStreamFaultTest, PinThatCannotJoinReportsOutOfMemory) {
  auto* filter = new TestSourceFilter(0);
  ComPtr<IBaseFilter> holder = ComPtr<IBaseFilter>::Copy(filter->AsBaseFilter());
  bool sawRefusal = false;
  // Every allocation of the construction fails in turn; only the array's is reported.
  for (int nth = 1;; ++nth) {
    // Read anew on each pass, because pins that joined earlier stay in the array.
    const LONG before = filter->PinCount();
    // Neither accepted outcome, so the constructor must write the result even on success.
    HRESULT hr = E_UNEXPECTED;
    platform::FailAllocation(nth);
    auto* stream = new TestSourceStream(&hr, filter, WS_TEXT("Out"));
    // Must be read before the fault is cleared.
    const bool hit = platform::AllocationFailureHit();
    platform::ClearAllocationFault();
    if (hr == E_OUTOFMEMORY) {
      sawRefusal = true;
      EXPECT_EQ(filter->PinCount(), before) << "allocation " << nth;
      EXPECT_EQ(filter->PinIndexOf(stream->AsPin()), -1) << "allocation " << nth;
      // A pin that never joined is not owned by the filter, so the test deletes it.
      delete stream;
    } else {
      EXPECT_EQ(hr, S_OK) << "allocation " << nth;
      EXPECT_EQ(filter->PinCount(), before + 1) << "allocation " << nth;
    }
    // No failure hit means nth exceeded the number of allocations, so all were covered.
    if (!hit) break;
  }
  EXPECT_TRUE(sawRefusal);
}

TEST_F(SourceStreamFaultTest, IdentifierThatCannotBeAllocatedIsNull) {
  auto* filter = new TestSourceFilter(1);
  ComPtr<IBaseFilter> holder = ComPtr<IBaseFilter>::Copy(filter->AsBaseFilter());
  const int blocks = platform::TaskMemoryBlocksInUse();
  // Non-null beforehand, so QueryId itself must write the null.
  LPWSTR id = reinterpret_cast<LPWSTR>(&holder);
  platform::FailAllocation(1);
  EXPECT_EQ(filter->Stream(0)->QueryId(&id), E_OUTOFMEMORY);
  platform::ClearAllocationFault();
  EXPECT_EQ(id, nullptr);
  // The failed call leaves no task memory block behind.
  EXPECT_EQ(platform::TaskMemoryBlocksInUse(), blocks);
}

}  // namespace
