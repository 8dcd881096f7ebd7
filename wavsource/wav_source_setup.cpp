#include "wavsource/wav_source_setup.h"

namespace {

// The platform's pin record takes a writable name.
WCHAR outputPinName[] = WS_TEXT("Output");

const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};

const REGFILTERPINS kPins[] = {{
    outputPinName,
    FALSE,             // bRendered
    TRUE,              // bOutput
    FALSE,             // bZero
    FALSE,             // bMany
    &GUID_NULL,        // clsConnectsToFilter
    WS_TEXT("Input"),  // strConnectsToPin
    1,                 // nMediaTypes
    kOutputTypes,
}};

}  // namespace

const WCHAR WavSourceFilterName[] = WS_TEXT("Wav Source Filter");

const FilterSetupData WavSourceSetupData = {
    &CLSID_WavSourceFilter, WavSourceFilterName, MERIT_UNLIKELY, 1, kPins,
};
