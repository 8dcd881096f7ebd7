/*
 * Registers filters with the platform's mapper, or removes them, through either mapper interface.
 * The IFilterMapper2 entry points both end in RegisterOne, which hands the pin array over in one
 * call and, for a numbered instance, writes the number through the moniker it gets back. The
 * IFilterMapper path registers the filter, then its pins, then their media types in separate
 * calls. Both paths unregister first, so registering again replaces the old entry.
 */
#include "filter/filter_setup_data.h"

namespace {

// The mapper's answer for a filter it does not know counts as success.
HRESULT NotRegisteredIsSuccess(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// The number into the property bag of the instance the moniker names.
HRESULT WriteNumber(IMoniker* moniker, const WCHAR* property, uint32_t number) {
  // Every mapper of the platform hands one back; without it the number has no place.
  if (moniker == nullptr) return E_UNEXPECTED;
  IPropertyBag* bag = nullptr;
  HRESULT hr =
      moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return hr;
  VARIANT value;
  VariantInit(&value);
  // A VT_I4 value owns no memory, so nothing needs clearing after the write.
  value.vt = VT_I4;
  value.lVal = static_cast<LONG>(number);
  hr = bag->Write(property, &value);
  bag->Release();
  return hr;
}

// One registration under the filter's category: name and instance (null: the
// mapper's own), and, with a property, the instance's number in its bag.
HRESULT RegisterOne(const FilterSetupData* setup, const WCHAR* name, const WCHAR* instance,
                    const WCHAR* numberProperty, uint32_t number, IFilterMapper2* mapper,
                    BOOL doRegister) {
  // On registration this result is overwritten below, so a failure to remove an earlier entry does
  // not stop the new one.
  HRESULT hr = mapper->UnregisterFilter(setup->category, instance, *setup->classId);
  if (!doRegister) return NotRegisteredIsSuccess(hr);
  REGFILTER2 filter{};
  // Version 1 makes the mapper read the pins as REGFILTERPINS, the type of setup->pins.
  filter.dwVersion = 1;
  filter.dwMerit = setup->merit;
  filter.cPins = setup->pinCount;
  filter.rgPins = setup->pins;
  IMoniker* moniker = nullptr;
  hr = NotRegisteredIsSuccess(mapper->RegisterFilter(*setup->classId, name,
                                                     numberProperty != nullptr ? &moniker : nullptr,
                                                     setup->category, instance, &filter));
  if (SUCCEEDED(hr) && numberProperty != nullptr) {
    hr = WriteNumber(moniker, numberProperty, number);
    // hr keeps the write's failure, so the caller sees that and not the outcome of this removal.
    if (FAILED(hr)) mapper->UnregisterFilter(setup->category, instance, *setup->classId);
  }
  if (moniker != nullptr) moniker->Release();
  return hr;
}

}  // namespace

HRESULT RegisterWithFilterMapper2(const FilterSetupData* setup, IFilterMapper2* mapper,
                                  BOOL doRegister) {
  if (setup == nullptr) return S_FALSE;
  return RegisterOne(setup, setup->name, nullptr, nullptr, 0, mapper, doRegister);
}

HRESULT RegisterInstanceWithFilterMapper2(const FilterSetupData* setup, uint32_t number,
                                          IFilterMapper2* mapper, BOOL doRegister) {
  if (setup == nullptr || setup->instances == nullptr) return S_FALSE;
  // With a maxCount of 4, numbers 0 and 5 are refused and 1 to 4 pass, when unregistering too.
  if (number < 1 || number > setup->instances->maxCount) return E_INVALIDARG;
  if (number == 1) return RegisterWithFilterMapper2(setup, mapper, doRegister);
  FilterInstanceNames names{};
  setup->instances->describe(number, &names);
  return RegisterOne(setup, names.friendlyName, names.instanceName,
                     setup->instances->numberProperty, number, mapper, doRegister);
}

HRESULT RegisterWithFilterMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                 BOOL doRegister) {
  if (setup == nullptr) return S_FALSE;
  const CLSID& classId = *setup->classId;
  HRESULT hr = mapper->UnregisterFilter(classId);
  if (!doRegister) return NotRegisteredIsSuccess(hr);

  hr = mapper->RegisterFilter(classId, setup->name, setup->merit);
  // The first failure ends both loops, and the entries made before it stay registered.
  for (ULONG p = 0; SUCCEEDED(hr) && p < setup->pinCount; ++p) {
    const REGFILTERPINS& pin = setup->pins[p];
    // The GUID pointers are dereferenced on this path, so clsConnectsToFilter and both media type
    // pointers must be non-null in the setup data.
    hr = mapper->RegisterPin(classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             *pin.clsConnectsToFilter, pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      hr = mapper->RegisterPinType(classId, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                   *pin.lpMediaType[t].clsMinorType);
    }
  }
  return NotRegisteredIsSuccess(hr);
}
