/*
 * Turns a bit mask of slots into signalled events, creating each named event on demand.
 */
#include "feed/wake_events.h"

namespace feed {

HANDLE CreateWakeEvent(const DeviceNames& device, uint32_t slot) {
  WCHAR name[kNameChars];
  WakeEventName(device, slot, name);
  return CreateEventW(nullptr, FALSE, FALSE, name);
}

void WakeSet::Wake(const DeviceNames& device, uint32_t slots) {
  for (uint32_t i = 0; i < kReaderSlots; ++i) {
    if ((slots & (1u << i)) == 0) continue;
    // A failed creation leaves the entry null, so the next call tries again.
    if (!events_[i]) events_[i].Reset(CreateWakeEvent(device, i));
    if (events_[i]) SetEvent(events_[i].Get());
  }
}

}  // namespace feed
