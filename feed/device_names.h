// The numbered capture devices: what tells one from another is one record, made
// from the device's number, so that a feed and the devices of one number meet in
// objects of their own and never reach those of another number. Device 1 keeps
// the names the module had before there were several.
#pragma once

#include <cstdint>

#include "platform.h"

namespace feed {

// The most devices a module registers (numbered 1 to this), as the public header
// says.
constexpr uint32_t kMaxDevices = WAV_SOURCE_MAX_DEVICES;
// Room for each name of a record, with its terminator.
constexpr uint32_t kNameChars = 48;

struct DeviceNames {
  uint32_t number;  // 1 .. kMaxDevices
  // Where capture programs list it: "Wav Source Device", "Wav Source Device 2", ...
  WCHAR friendlyName[kNameChars];
  // Its instance in the filter mapper's category; empty for device 1, which keeps
  // the mapper's own (the class ID).
  WCHAR instanceName[kNameChars];
  // Its kernel objects, in the session's namespace.
  WCHAR sectionName[kNameChars];
  WCHAR ownerMutexName[kNameChars];
  // Followed by the reader slot's number, for that slot's wake event.
  WCHAR wakeEventPrefix[kNameChars];
};

// The record of device `number`; false, with nothing written, outside 1 ..
// kMaxDevices.
bool DescribeDevice(uint32_t number, DeviceNames* device);
// The wake event of one of the device's reader slots: its prefix and the slot.
void WakeEventName(const DeviceNames& device, uint32_t slot, WCHAR (&name)[kNameChars]);

}  // namespace feed
