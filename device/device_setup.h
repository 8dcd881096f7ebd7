// What the module's table and the filter mapper know of the capture device and
// its feed.
#pragma once

#include "filter/filter_setup_data.h"

extern const WCHAR WavSourceDeviceName[];
extern const WCHAR WavSourceDeviceFeedName[];
// In the audio capture category, where capture programs list their devices.
extern const FilterSetupData WavSourceDeviceSetupData;
