#include "device/device_setup.h"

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

}  // namespace

const WCHAR WavSourceDeviceName[] = WS_TEXT("Wav Source Device");
const WCHAR WavSourceDeviceFeedName[] = WS_TEXT("Wav Source Device Feed");

// Capture devices are picked by programs, never by a graph building a path on its
// own: the merit says "do not use".
const FilterSetupData WavSourceDeviceSetupData = {
    &CLSID_WavSourceDevice,          WavSourceDeviceName, MERIT_DO_NOT_USE, 1, kPins,
    &CLSID_AudioInputDeviceCategory,
};
