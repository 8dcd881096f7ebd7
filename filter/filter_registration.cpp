/*
 * Enters a filter's setup data in the filter mapper, or removes it. The IFilterMapper2 route
 * passes the filter and its pins in one call, while the IFilterMapper route registers the filter,
 * then its pins and their media types one by one. Both unregister first, so registering replaces
 * an earlier entry.
 */
#include "filter/filter_setup_data.h"

namespace {

// The mapper's answer for a filter it does not know counts as success.
HRESULT NotRegisteredIsSuccess(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

}  // namespace

HRESULT RegisterWithFilterMapper2(const FilterSetupData* setup, IFilterMapper2* mapper,
                                  BOOL doRegister) {
  if (setup == nullptr) return S_FALSE;
  // When registering, this result is overwritten below, so a failed removal does not stop the
  // registration.
  HRESULT hr = mapper->UnregisterFilter(setup->category, nullptr, *setup->classId);
  if (doRegister) {
    REGFILTER2 filter{};
    // Version 1 makes the mapper read the pins as REGFILTERPINS, the type setup->pins has.
    filter.dwVersion = 1;
    filter.dwMerit = setup->merit;
    filter.cPins = setup->pinCount;
    filter.rgPins = setup->pins;
    hr = mapper->RegisterFilter(*setup->classId, setup->name, nullptr, setup->category, nullptr,
                                &filter);
  }
  return NotRegisteredIsSuccess(hr);
}

HRESULT RegisterWithFilterMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                 BOOL doRegister) {
  if (setup == nullptr) return S_FALSE;
  const CLSID& classId = *setup->classId;
  HRESULT hr = mapper->UnregisterFilter(classId);
  if (!doRegister) return NotRegisteredIsSuccess(hr);

  hr = mapper->RegisterFilter(classId, setup->name, setup->merit);
  // The first failure ends both loops, and entries made before it stay. Two pins with one type
  // each take five calls, RegisterFilter included.
  for (ULONG p = 0; SUCCEEDED(hr) && p < setup->pinCount; ++p) {
    const REGFILTERPINS& pin = setup->pins[p];
    hr = mapper->RegisterPin(classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             *pin.clsConnectsToFilter, pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      hr = mapper->RegisterPinType(classId, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                   *pin.lpMediaType[t].clsMinorType);
    }
  }
  return NotRegisteredIsSuccess(hr);
}
