#include "filter/source_filter_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filter_test_fixture.h"
#include "test_clock.h"

namespace {

using testing::ElementsAre;

TEST_F(FilterTest, NewFilterHasNoPins) {
  EXPECT_EQ(filter->PinCount(), 0);
  EXPECT_EQ(filter->PinAt(0), nullptr);
  EXPECT_EQ(filter->PinAt(-1), nullptr);
  EXPECT_EQ(filter->PinArray(), nullptr);
}

TEST_F(FilterTest, PinsKeepTheirOrderOfJoining) {
  TestPin* first = AddPin(false);
  TestPin* second = AddPin(false);
  const struct {
    LONG index;
    PinBase* expected;
  } cases[] = {
      {-1, nullptr},  // every negative index is out of range
      {0, first},
      {1, second},
      {2, nullptr},  // one past the last
  };
  for (const auto& c : cases) EXPECT_EQ(filter->PinAt(c.index), c.expected) << "index " << c.index;
  EXPECT_EQ(filter->PinCount(), 2);
  EXPECT_EQ(filter->PinIndexOf(first->AsPin()), 0);
  EXPECT_EQ(filter->PinIndexOf(second->AsPin()), 1);
  // PinIndexOf compares IPin pointers, not pin objects, and knows no foreign pin.
  EXPECT_EQ(filter->PinIndexOf(peer->AsPin()), -1);
  EXPECT_EQ(filter->PinIndexOf(nullptr), -1);
}

TEST_F(FilterTest, DropPin) {
  TestPin* first = AddPin(false);
  TestPin* second = AddPin(false);
  TestPin* third = AddPin(false);

  // A pin that is not in the array changes nothing.
  EXPECT_EQ(filter->DropPin(peer), S_FALSE);
  EXPECT_EQ(filter->PinCount(), 3);

  // Dropping the middle pin moves the third down: its identifier becomes "2".
  EXPECT_EQ(filter->DropPin(second), S_OK);
  EXPECT_EQ(filter->PinCount(), 2);
  EXPECT_EQ(filter->PinAt(0), first);
  EXPECT_EQ(filter->PinAt(1), third);
  EXPECT_EQ(filter->PinIndexOf(third->AsPin()), 1);
  LPWSTR id = nullptr;
  ASSERT_EQ(third->QueryId(&id), S_OK);
  EXPECT_EQ(id[0], '2');
  EXPECT_EQ(id[1], 0);
  CoTaskMemFree(id);
  // Out of the array, the dropped pin no longer leaves it on destruction.
  second->leavesArray = false;
  delete second;
  pins.erase(pins.begin() + 1);

  // Dropping the last remaining pin frees the array.
  delete third;
  pins.pop_back();
  EXPECT_EQ(filter->DropPin(first), S_OK);
  EXPECT_EQ(filter->PinCount(), 0);
  EXPECT_EQ(filter->PinArray(), nullptr);
  first->leavesArray = false;
  delete first;
  pins.clear();
}

TEST(SourceFilterBaseLifetime, DestroysPinsLastFirstThenReleasesTheClock) {
  const LONG start = ActiveObjectCount;
  CallLog log;
  TestClock clock;
  clock.log = &log;
  auto* filter = new TestFilter;
  filter->AsBaseFilter()->AddRef();
  new TestPin(filter, "p1", &log);
  new TestPin(filter, "p2", &log);
  new TestPin(filter, "p3", &log);
  filter->SetSyncSource(&clock);
  EXPECT_EQ(ActiveObjectCount, start + 4);
  log.clear();
  EXPECT_EQ(filter->AsBaseFilter()->Release(), 0u);
  // The clock goes with the filter base, after the pins.
  EXPECT_THAT(log, ElementsAre("p3.~", "p2.~", "p1.~", "clock.Release"));
  EXPECT_EQ(clock.RefCount(), 0);
  EXPECT_EQ(ActiveObjectCount, start);
}

TEST(SourceFilterBaseLifetime, PinThatStaysInTheArrayStillEndsDestruction) {
  const LONG start = ActiveObjectCount;
  CallLog log;
  auto* filter = new TestFilter;
  filter->AsBaseFilter()->AddRef();
  new TestPin(filter, "p1", &log);
  auto* stubborn = new TestPin(filter, "p2", &log);
  stubborn->leavesArray = false;
  EXPECT_EQ(filter->AsBaseFilter()->Release(), 0u);
  EXPECT_THAT(log, ElementsAre("p2.~", "p1.~"));
  EXPECT_EQ(ActiveObjectCount, start);
}

TEST(SourceFilterBaseLifetime, PinReferencesAreFilterReferences) {
  const LONG start = ActiveObjectCount;
  auto* filter = new TestFilter;
  auto* pin = new TestPin(filter, "p1");
  filter->AsBaseFilter()->AddRef();
  // A reference on the pin keeps the filter alive after the creator's is gone.
  EXPECT_EQ(pin->AsPin()->AddRef(), 2u);
  EXPECT_EQ(filter->RefCount(), 2);
  EXPECT_EQ(filter->AsBaseFilter()->Release(), 1u);
  EXPECT_EQ(ActiveObjectCount, start + 2);
  EXPECT_EQ(pin->AsPin()->Release(), 0u);
  EXPECT_EQ(ActiveObjectCount, start);
}

}  // namespace
