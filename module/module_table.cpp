// The classes this module serves.
#include "module/factory_template.h"
#include "wavsource/wav_source_filter.h"
#include "wavsource/wav_source_setup.h"

const FactoryTemplate Templates[] = {
    {WavSourceFilterName, &CLSID_WavSourceFilter, CreateWavSourceFilter, nullptr,
     &WavSourceSetupData},
};
const int TemplateCount = 1;
