// The events through which the feed wakes the devices as soon as it has written:
// one auto-reset event per reader slot, named after the slot, made by whichever
// side comes first. A device that gets no event (the name taken by another kind of
// object) still runs on its clock, only later.
#pragma once

#include "feed/device_names.h"
#include "feed/feed_layout.h"
#include "feed/owned_handle.h"

namespace feed {

// The event of a slot of the device, for the device that holds it; null on failure.
HANDLE CreateWakeEvent(const DeviceNames& device, uint32_t slot);

// The feed's handles of the slots' events, each made when first needed.
class WakeSet {
 public:
  // Sets the event of every slot in `slots` (bit n: slot n) of the device, which
  // is the same at every call.
  void Wake(const DeviceNames& device, uint32_t slots);

 private:
  OwnedHandle events_[kReaderSlots];
};

}  // namespace feed
