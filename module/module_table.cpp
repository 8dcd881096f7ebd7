// The classes this module serves.
#include "device/device_feed.h"
#include "device/device_filter.h"
#include "device/device_setup.h"
#include "module/factory_template.h"
#include "wavsource/wav_source_filter.h"
#include "wavsource/wav_source_setup.h"

const FactoryTemplate Templates[] = {
    {WavSourceFilterName, &CLSID_WavSourceFilter, CreateWavSourceFilter, nullptr,
     &WavSourceSetupData},
    {WavSourceDeviceName, &CLSID_WavSourceDevice, CreateWavSourceDevice, nullptr,
     &WavSourceDeviceSetupData},
    // A plain COM object: the feed has no place in the filter mapper.
    {WavSourceDeviceFeedName, &CLSID_WavSourceDeviceFeed, CreateWavSourceDeviceFeed, nullptr,
     nullptr},
};
const int TemplateCount = sizeof Templates / sizeof Templates[0];
