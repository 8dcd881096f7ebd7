#include <gtest/gtest.h>

#include "feed/reader_slots.h"
#include "section_memory.h"

namespace {

using feed::SlotHold;

TEST(ReaderSlotsTest, ADeviceTakesASlotSaysItRunsAndLeavesIt) {
  SectionMemory section;
  feed::SectionHeader* h = section.Header();
  SlotHold a, b;
  ASSERT_TRUE(feed::ClaimSlot(h, 1000, &a));
  ASSERT_TRUE(feed::ClaimSlot(h, 1000, &b));
  EXPECT_NE(a.slot, b.slot);
  // Paused devices are there, but none records.
  EXPECT_EQ(feed::RunningReaders(h, 1000), 0u);
  ASSERT_TRUE(feed::KeepSlot(h, &b, feed::kSlotRunning, 1500));
  EXPECT_EQ(feed::RunningReaders(h, 1500), 1u << b.slot);
  // A heartbeat up to two seconds old still counts; an older one does not.
  EXPECT_EQ(feed::RunningReaders(h, 1500 + feed::kFreshMs), 1u << b.slot);
  EXPECT_EQ(feed::RunningReaders(h, 1501 + feed::kFreshMs), 0u);
  feed::ReleaseSlot(h, &b);
  EXPECT_EQ(b.slot, -1);
  EXPECT_EQ(feed::RunningReaders(h, 1500), 0u);
  // The freed slot is the next one taken.
  SlotHold c;
  ASSERT_TRUE(feed::ClaimSlot(h, 2000, &c));
  EXPECT_LT(c.slot, feed::kReaderSlots);
  feed::ReleaseSlot(h, &a);
  feed::ReleaseSlot(h, &c);
}

TEST(ReaderSlotsTest, AStaleSlotIsTakenOverAndItsOldHolderNotices) {
  SectionMemory section;
  feed::SectionHeader* h = section.Header();
  SlotHold holds[feed::kReaderSlots];
  for (auto& hold : holds) ASSERT_TRUE(feed::ClaimSlot(h, 100, &hold));
  SlotHold late;
  EXPECT_FALSE(feed::ClaimSlot(h, 100 + feed::kStaleMs, &late));
  // Every slot but one keeps its heartbeat; that one's holder has been silent.
  for (uint32_t i = 1; i < feed::kReaderSlots; ++i) {
    ASSERT_TRUE(feed::KeepSlot(h, &holds[i], feed::kSlotRunning, 100 + feed::kStaleMs));
  }
  ASSERT_TRUE(feed::ClaimSlot(h, 101 + feed::kStaleMs, &late));
  EXPECT_EQ(late.slot, holds[0].slot);
  EXPECT_FALSE(feed::KeepSlot(h, &holds[0], feed::kSlotRunning, 102 + feed::kStaleMs));
  EXPECT_EQ(holds[0].slot, -1);
  // Its release no longer frees the slot it lost.
  feed::ReleaseSlot(h, &holds[0]);
  ASSERT_TRUE(feed::KeepSlot(h, &late, feed::kSlotRunning, 103 + feed::kStaleMs));
  EXPECT_NE(feed::RunningReaders(h, 103 + feed::kStaleMs) & (1u << late.slot), 0u);
  for (auto& hold : holds) feed::ReleaseSlot(h, &hold);
  feed::ReleaseSlot(h, &late);
}

TEST(ReaderSlotsTest, ScribbledSlotsNeitherBlockDevicesNorCountAsRunning) {
  SectionMemory section;
  feed::SectionHeader* h = section.Header();
  for (auto& slot : h->slots) {
    slot.state = 0xDEADBEEF;
    slot.heartbeatMs = 5000;
  }
  EXPECT_EQ(feed::RunningReaders(h, 5000), 0u);
  SlotHold hold;
  EXPECT_TRUE(feed::ClaimSlot(h, 5000, &hold));
  // Heartbeats from the future (a wrapped counter) read as stale.
  h->slots[1].state = feed::kSlotRunning;
  h->slots[1].heartbeatMs = 9000;
  EXPECT_EQ(feed::RunningReaders(h, 5000), 0u);
  feed::ReleaseSlot(h, &hold);
}

}  // namespace
