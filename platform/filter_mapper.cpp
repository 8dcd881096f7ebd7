// Stands in for the platform's filter mappers (IFilterMapper2 and IFilterMapper):
// recorded calls over an in-memory table of filters, with failures on demand.
#include "platform/filter_mapper.h"

#include <cstring>

#include "platform/failure_injection.h"

namespace platform {

namespace {

// The platform mappers' answer for a filter or pin they do not know.
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A null text becomes an empty string, so a record or table entry does not tell a null name from
// an empty one.
WideString TextOf(const WCHAR* text) { return text != nullptr ? WideString(text) : WideString(); }

MapperCall CallOf(const char* method, bool throughMapper2, REFCLSID filter) {
  MapperCall call{};
  call.method = method;
  call.throughMapper2 = throughMapper2;
  call.filter = filter;
  return call;
}

// A fake's QueryInterface: IUnknown and its one interface, both the same object.
HRESULT QueryOneInterface(IUnknown* object, REFIID own, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, own)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The reference added here belongs to the caller. Handing out the IUnknown pointer for both IDs
  // works only while a fake has a single interface base; a second one would need its own cast.
  object->AddRef();
  *ppv = object;
  return S_OK;
}

}  // namespace

bool FilterMapperRecords::GuidLess::operator()(const GUID& a, const GUID& b) const {
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

// Armings add up: a new one joins the earlier ones, and Record consults them in the order they
// were added.
void FilterMapperRecords::FailCall(const std::string& method, HRESULT code, int nth) {
  ArmedFailure& failure = failures_.emplace_back();
  failure.method = method;
  failure.code = code;
  failure.calls.ArmNthOrEvery(nth);
}

std::vector<std::string> FilterMapperRecords::Methods() const {
  std::vector<std::string> methods;
  for (const MapperCall& call : calls_) methods.push_back(call.method);
  return methods;
}

// The result points into the table, so it must not be used after the filter is erased.
const MappedFilter* FilterMapperRecords::Find(REFCLSID filter) const {
  auto found = filters_.find(filter);
  return found == filters_.end() ? nullptr : &found->second;
}

MappedFilter* FilterMapperRecords::FindMutable(REFCLSID filter) {
  auto found = filters_.find(filter);
  return found == filters_.end() ? nullptr : &found->second;
}

// Replaces the whole entry, so registering a known filter again drops the pins it had.
void FilterMapperRecords::Seed(REFCLSID filter, const MappedFilter& entry) {
  filters_[filter] = entry;
}

bool FilterMapperRecords::Erase(REFCLSID filter) { return filters_.erase(filter) != 0; }

// Each fake method comes through here before it touches the filter table. The call is stored
// first, so failed calls are on record too, and a failure code returned here makes the method
// leave with the table unchanged.
HRESULT FilterMapperRecords::Record(const MapperCall& call, const char* name) {
  calls_.push_back(call);
  HRESULT code = S_OK;
  for (ArmedFailure& failure : failures_) {
    // Fails() stands before the test of code so that each arming for this method counts the call,
    // even when an earlier one has already failed it; the first failing one sets the code. The
    // method name is the same for both mappers, so an arming for "RegisterFilter" counts calls
    // through either.
    if (failure.method == call.method && failure.calls.Fails() && code == S_OK) code = failure.code;
  }
  // Asked even when the call has already failed, to keep the process-wide count in step. An armed
  // code takes precedence over E_OUTOFMEMORY.
  if (PlatformCallFails(name) && code == S_OK) code = E_OUTOFMEMORY;
  calls_.back().result = code;
  return code;
}

STDMETHODIMP FakeFilterMapper2::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IFilterMapper2, riid, ppv);
}

STDMETHODIMP FakeFilterMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                                 REFCLSID filter) {
  MapperCall call = CallOf("UnregisterFilter", true, filter);
  call.categoryGiven = category != nullptr;
  if (category != nullptr) call.category = *category;
  call.instanceGiven = instance != nullptr;
  HRESULT hr = records_->Record(call, "IFilterMapper2::UnregisterFilter");
  if (FAILED(hr)) return hr;
  // An unknown filter is only found out after Record has stored its own result, so the final one
  // is passed on through SetLastResult.
  hr = records_->Erase(filter) ? S_OK : kNotRegistered;
  records_->SetLastResult(hr);
  return hr;
}

STDMETHODIMP FakeFilterMapper2::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                               const CLSID* category, LPCOLESTR instance,
                                               const REGFILTER2* rf2) {
  MapperCall call = CallOf("RegisterFilter", true, filter);
  call.name = TextOf(name);
  call.categoryGiven = category != nullptr;
  if (category != nullptr) call.category = *category;
  call.instanceGiven = instance != nullptr;
  call.monikerWanted = moniker != nullptr;
  call.recordGiven = rf2 != nullptr;
  if (rf2 != nullptr) {
    call.version = rf2->dwVersion;
    call.merit = rf2->dwMerit;
    call.pinCount = rf2->cPins;
    call.pins = rf2->rgPins;
  }
  // Cleared before the first return, so the caller never reads a stale pointer. No moniker is
  // made, and it stays null on success as well.
  if (moniker != nullptr) *moniker = nullptr;
  HRESULT hr = records_->Record(call, "IFilterMapper2::RegisterFilter");
  if (FAILED(hr)) return hr;
  // Checked after Record, so a refused call is still on record with its arguments. The null test
  // must come first because the next one reads rf2; only version 1, whose pins are in rgPins, is
  // accepted.
  if (rf2 == nullptr || name == nullptr)
    hr = E_POINTER;
  else if (rf2->dwVersion != 1)
    hr = E_NOTIMPL;
  if (FAILED(hr)) {
    records_->SetLastResult(hr);
    return hr;
  }
  // Built completely before Seed stores it. Names are copied into strings and GUIDs by value, so
  // the entry does not depend on the caller's structures.
  MappedFilter entry{TextOf(name), rf2->dwMerit, {}};
  for (ULONG p = 0; p < rf2->cPins; ++p) {
    const REGFILTERPINS& pin = rf2->rgPins[p];
    MappedPin mapped{TextOf(pin.strName),
                     pin.bRendered,
                     pin.bOutput,
                     pin.bZero,
                     pin.bMany,
                     *pin.clsConnectsToFilter,
                     TextOf(pin.strConnectsToPin),
                     {}};
    // Flattens the pointers to major type and subtype into pairs of values; a pin with nMediaTypes
    // 0 keeps an empty list.
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      mapped.types.push_back({*pin.lpMediaType[t].clsMajorType, *pin.lpMediaType[t].clsMinorType});
    }
    entry.pins.push_back(mapped);
  }
  records_->Seed(filter, entry);
  return S_OK;
}

STDMETHODIMP FakeFilterMapper::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IFilterMapper, riid, ppv);
}

STDMETHODIMP FakeFilterMapper::RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) {
  MapperCall call = CallOf("RegisterFilter", false, filter);
  call.name = TextOf(name);
  call.merit = merit;
  HRESULT hr = records_->Record(call, "IFilterMapper::RegisterFilter");
  if (FAILED(hr)) return hr;
  // Starts without pins. With this interface they follow one at a time: RegisterPin needs the
  // filter in the table, and RegisterPinType needs the pin.
  records_->Seed(filter, MappedFilter{TextOf(name), merit, {}});
  return S_OK;
}

STDMETHODIMP FakeFilterMapper::RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output,
                                           BOOL zero, BOOL many, CLSID connectsToFilter,
                                           LPCWSTR connectsToPin) {
  MapperCall call = CallOf("RegisterPin", false, filter);
  call.name = TextOf(name);
  call.rendered = rendered;
  call.output = output;
  call.zero = zero;
  call.many = many;
  call.connectsToFilter = connectsToFilter;
  call.connectsToPin = TextOf(connectsToPin);
  HRESULT hr = records_->Record(call, "IFilterMapper::RegisterPin");
  if (FAILED(hr)) return hr;
  MappedFilter* entry = records_->FindMutable(filter);
  if (entry == nullptr) {
    records_->SetLastResult(kNotRegistered);
    return kNotRegistered;
  }
  // Appends without looking for the name, so registering a pin name twice gives two pins, and
  // RegisterPinType then adds types to the first of them.
  entry->pins.push_back(
      MappedPin{call.name, rendered, output, zero, many, connectsToFilter, call.connectsToPin, {}});
  return S_OK;
}

STDMETHODIMP FakeFilterMapper::RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType,
                                               CLSID subType) {
  MapperCall call = CallOf("RegisterPinType", false, filter);
  call.name = TextOf(pinName);
  call.majorType = majorType;
  call.minorType = subType;
  HRESULT hr = records_->Record(call, "IFilterMapper::RegisterPinType");
  if (FAILED(hr)) return hr;
  MappedFilter* entry = records_->FindMutable(filter);
  if (entry != nullptr) {
    for (MappedPin& pin : entry->pins) {
      // Both sides went through TextOf, so a null pinName matches a pin registered with a null or
      // empty name.
      if (pin.name == call.name) {
        pin.types.push_back({majorType, subType});
        return S_OK;
      }
    }
  }
  // Reached for an unknown filter and for a known filter without such a pin; both get the same
  // answer.
  records_->SetLastResult(kNotRegistered);
  return kNotRegistered;
}

STDMETHODIMP FakeFilterMapper::UnregisterFilter(CLSID filter) {
  HRESULT hr = records_->Record(CallOf("UnregisterFilter", false, filter),
                                "IFilterMapper::UnregisterFilter");
  if (FAILED(hr)) return hr;
  hr = records_->Erase(filter) ? S_OK : kNotRegistered;
  records_->SetLastResult(hr);
  return hr;
}

// The creator keeps a plain pointer and takes no reference, so the object must outlive its entry
// in the class table. Each creation hands out this same object, with a reference added by
// QueryInterface.
ClassCreator CreatorFor(IUnknown* object) {
  return [object](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return object->QueryInterface(riid, ppv);
  };
}

}  // namespace platform
