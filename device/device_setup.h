// What the module's table and the filter mapper know of the capture device and
// its feed, and which devices are registered.
#pragma once

#include <cstdint>

#include "filter/filter_setup_data.h"

extern const WCHAR WavSourceDeviceName[];
extern const WCHAR WavSourceDeviceFeedName[];
// In the audio capture category, where capture programs list their devices: one
// class, registered as devices 1 .. N, each told its number by its moniker's
// property bag.
extern const FilterSetupData WavSourceDeviceSetupData;
// The property bag's value (VT_I4) with a device's number; device 1 has none.
extern const WCHAR WavSourceDeviceNumberProperty[];

// Whether device `number` may be fed or recorded from: S_OK for device 1, which
// needs no registration beyond its class, and for a number up to the count
// registered in either registry view (a producer of one bitness feeds the devices
// that programs of the other record from); HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST)
// for any other number; a registry failure that left the answer open otherwise.
HRESULT DeviceNumberAvailable(uint32_t number);
