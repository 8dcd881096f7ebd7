// The section's reader slots: how a device says that it is there and running, so
// that the feed knows whom to wake and whether anyone records. A slot is taken by
// compare-and-swap and kept alive by its heartbeat; one whose heartbeat stopped (a
// device that died, or one blocked for long) may be taken by another device.
#pragma once

#include "feed/feed_layout.h"

namespace feed {

// A running slot whose heartbeat is at most this old counts as a running device.
constexpr uint32_t kFreshMs = 2000;
// A slot whose heartbeat is older than this may be taken over.
constexpr uint32_t kStaleMs = 5000;

struct SlotHold {
  int slot = -1;
  uint32_t claim = 0;
};

// Takes a free or stale slot, paused, with a fresh heartbeat; false when none is left.
bool ClaimSlot(SectionHeader* header, uint32_t nowMs, SlotHold* hold);
// Refreshes the slot's heartbeat and sets its state; false when another device has
// taken it over, which leaves the hold empty.
bool KeepSlot(SectionHeader* header, SlotHold* hold, SlotState state, uint32_t nowMs);
// Frees the slot if it is still the holder's; the hold is empty afterwards.
void ReleaseSlot(SectionHeader* header, SlotHold* hold);
// The slots of running devices, one bit each (bit n: slot n).
uint32_t RunningReaders(const SectionHeader* header, uint32_t nowMs);

}  // namespace feed
