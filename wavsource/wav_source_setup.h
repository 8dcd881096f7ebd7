// What the module's table and the filter mapper know of the push audio source.
#pragma once

#include "filter/filter_setup_data.h"

extern const WCHAR WavSourceFilterName[];
extern const FilterSetupData WavSourceSetupData;
