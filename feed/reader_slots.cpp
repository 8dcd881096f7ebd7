/*
 * Tracks which devices hold a reader slot through its state, heartbeat and claim count. ClaimSlot
 * raises the count and keeps the new value in the hold. KeepSlot and ReleaseSlot compare it before
 * they write, so a device that finds its slot taken over leaves it alone.
 */
#include "feed/reader_slots.h"

namespace feed {

static_assert(kReaderSlots <= 32, "running readers fit one word of bits");

bool ClaimSlot(SectionHeader* header, uint32_t nowMs, SlotHold* hold) {
  for (uint32_t i = 0; i < kReaderSlots; ++i) {
    ReaderSlot& slot = header->slots[i];
    const uint32_t state = LoadAcquire(&slot.state);
    // Unsigned distance survives the counter's wrap: a heartbeat of 0xFFFFFF00 seen at 0x100 is
    // 512 ms old, so not stale.
    const bool stale = Distance(LoadRelaxed(&slot.heartbeatMs), nowMs) > kStaleMs;
    // A state no device writes is as good as free.
    const bool takeable = state == kSlotFree || stale || state > kSlotRunning;
    if (!takeable || !CompareExchange(&slot.state, state, kSlotPaused)) continue;
    StoreRelaxed(&slot.heartbeatMs, nowMs);
    hold->slot = static_cast<int>(i);
    hold->claim = FetchAdd(&slot.claim, 1) + 1;
    return true;
  }
  return false;
}

bool KeepSlot(SectionHeader* header, SlotHold* hold, SlotState state, uint32_t nowMs) {
  if (hold->slot < 0) return false;
  ReaderSlot& slot = header->slots[hold->slot];
  if (LoadAcquire(&slot.claim) != hold->claim) {
    *hold = SlotHold{};
    return false;
  }
  // The heartbeat goes first: RunningReaders, on seeing the state released below, also sees this
  // heartbeat or a later one.
  StoreRelaxed(&slot.heartbeatMs, nowMs);
  StoreRelease(&slot.state, state);
  return true;
}

void ReleaseSlot(SectionHeader* header, SlotHold* hold) {
  if (hold->slot >= 0) {
    ReaderSlot& slot = header->slots[hold->slot];
    if (LoadAcquire(&slot.claim) == hold->claim) StoreRelease(&slot.state, kSlotFree);
  }
  *hold = SlotHold{};
}

uint32_t RunningReaders(const SectionHeader* header, uint32_t nowMs) {
  uint32_t running = 0;
  for (uint32_t i = 0; i < kReaderSlots; ++i) {
    const ReaderSlot& slot = header->slots[i];
    if (LoadAcquire(&slot.state) == kSlotRunning &&
        Distance(LoadRelaxed(&slot.heartbeatMs), nowMs) <= kFreshMs) {
      running |= 1u << i;
    }
  }
  return running;
}

}  // namespace feed
