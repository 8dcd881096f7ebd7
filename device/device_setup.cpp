#include "device/device_setup.h"

#include "feed/device_names.h"
#include "filter/class_key.h"

namespace {

// The platform's pin record takes a writable name.
WCHAR capturePinName[] = WS_TEXT("Capture");

const REGPINTYPES kCaptureTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

const REGFILTERPINS kPins[] = {{
    capturePinName,
    FALSE,       // bRendered
    TRUE,        // bOutput
    FALSE,       // bZero
    FALSE,       // bMany
    &GUID_NULL,  // clsConnectsToFilter
    nullptr,     // strConnectsToPin
    1,           // nMediaTypes
    kCaptureTypes,
}};

// The class key's value with the count of devices registered, when above 1.
const char kDeviceCountValue[] = "DeviceCount";

static_assert(feed::kNameChars <= FilterInstanceNames::kChars, "a device's names fit the mapper's");

void CopyName(const WCHAR* from, WCHAR (&to)[FilterInstanceNames::kChars]) {
  int n = 0;
  for (; from[n] != 0 && n + 1 < FilterInstanceNames::kChars; ++n) to[n] = from[n];
  to[n] = 0;
}

void DescribeRegisteredDevice(uint32_t number, FilterInstanceNames* names) {
  feed::DeviceNames device{};
  feed::DescribeDevice(number, &device);
  CopyName(device.friendlyName, names->friendlyName);
  CopyName(device.instanceName, names->instanceName);
}

const FilterInstances kDevices = {feed::kMaxDevices, DescribeRegisteredDevice,
                                  WavSourceDeviceNumberProperty, kDeviceCountValue};

}  // namespace

const WCHAR WavSourceDeviceName[] = WS_TEXT("Wav Source Device");
const WCHAR WavSourceDeviceFeedName[] = WS_TEXT("Wav Source Device Feed");
const WCHAR WavSourceDeviceNumberProperty[] = WS_TEXT("WavSourceDeviceNumber");

// Capture devices are picked by programs, never by a graph building a path on its
// own: the merit says "do not use".
const FilterSetupData WavSourceDeviceSetupData = {
    &CLSID_WavSourceDevice,          WavSourceDeviceName, MERIT_DO_NOT_USE, 1, kPins,
    &CLSID_AudioInputDeviceCategory, &kDevices,
};

HRESULT DeviceNumberAvailable(uint32_t number) {
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);
  if (number < 1 || number > feed::kMaxDevices) return missing;
  if (number == 1) return S_OK;
  HRESULT unread = S_OK;
  const REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
  for (REGSAM view : views) {
    uint32_t count = 0;
    const HRESULT hr = ReadInstanceCount(CLSID_WavSourceDevice, kDeviceCountValue, view, &count);
    if (SUCCEEDED(hr) && count >= number) return S_OK;
    if (FAILED(hr)) unread = hr;
  }
  return FAILED(unread) ? unread : missing;
}
