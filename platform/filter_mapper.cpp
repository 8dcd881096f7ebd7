// Stands in for the platform's filter mappers (IFilterMapper2 and IFilterMapper):
// recorded calls over an in-memory table of filters, with failures on demand, and
// the monikers and property bags of the registered instances.
#include "platform/filter_mapper.h"

#include <cstring>

#include "platform/failure_injection.h"

namespace platform {

namespace {

// The platform mappers' answer for a filter or pin they do not know.
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Null is recorded as an empty string, so a recorded name cannot tell the two apart; for
// instances, instanceGiven does.
WideString TextOf(const WCHAR* text) { return text != nullptr ? WideString(text) : WideString(); }

// The instance name the platform's mappers give a filter registered without one.
WideString DefaultInstance(REFCLSID filter) {
  // The text form of a GUID with its braces takes 38 characters, and the terminator makes 39.
  WCHAR text[39];
  StringFromGUID2(filter, text, 39);
  return text;
}

// Only a null instance selects the default name; an empty string counts as a name of its own.
WideString InstanceOf(REFCLSID filter, const WCHAR* instance) {
  return instance != nullptr ? WideString(instance) : DefaultInstance(filter);
}

MapperCall CallOf(const char* method, bool throughMapper2, REFCLSID filter) {
  MapperCall call{};
  call.method = method;
  call.throughMapper2 = throughMapper2;
  call.filter = filter;
  return call;
}

// A fake's QueryInterface: IUnknown and its one interface, both the same object.
HRESULT QueryOneInterface(IUnknown* object, REFIID own, REFIID riid, void** ppv) {
  // A refused interface also sets the result to null, so the caller never keeps a stale pointer
  // after E_NOINTERFACE.
  if (ppv == nullptr) return E_POINTER;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, own)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The reference is the caller's to release. What is stored is the IUnknown pointer, so this
  // works only while the fake's own interface has the same address.
  object->AddRef();
  *ppv = object;
  return S_OK;
}

}  // namespace

// Orders by the raw bytes of the class ID, then by instance name. The byte order means nothing in
// itself; it only has to be consistent.
bool FilterMapperRecords::KeyLess::operator()(const Key& a, const Key& b) const {
  const int order = std::memcmp(&a.filter, &b.filter, sizeof(GUID));
  return order != 0 ? order < 0 : a.instance < b.instance;
}

// Folds a-z to upper case so that instance names match whatever their case: "Cam1" and "CAM1" give
// one key. Other letters, such as accented ones, stay as they are. Each access to a single entry
// of filters_ has to build its key here, or it would miss existing entries.
FilterMapperRecords::Key FilterMapperRecords::KeyOf(REFCLSID filter, const WideString& instance) {
  Key key{filter, instance};
  for (WCHAR& c : key.instance) {
    if (c >= 'a' && c <= 'z') c = static_cast<WCHAR>(c - 'a' + 'A');
  }
  return key;
}

// Adds a failure beside those already armed, so one method can have several, each with its own
// count.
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

// Sees only the default instance: a filter registered solely under an explicit name is not found
// here, but by FindInstance or Instances.
const MappedFilter* FilterMapperRecords::Find(REFCLSID filter) const {
  return FindInstance(filter, DefaultInstance(filter));
}

// The result points into filters_, so it must not be used after the entry is erased. Null means
// there is no such instance.
const MappedFilter* FilterMapperRecords::FindInstance(REFCLSID filter,
                                                      const WideString& instance) const {
  auto found = filters_.find(KeyOf(filter, instance));
  return found == filters_.end() ? nullptr : &found->second;
}

// The names come from the keys and are therefore in folded form: an instance registered as "Cam1"
// is listed as "CAM1".
std::vector<WideString> FilterMapperRecords::Instances(REFCLSID filter) const {
  std::vector<WideString> names;
  for (const auto& [key, entry] : filters_) {
    if (IsEqualGUID(key.filter, filter)) names.push_back(key.instance);
  }
  return names;
}

MappedFilter* FilterMapperRecords::FindMutable(REFCLSID filter) {
  return FindInstanceMutable(filter, DefaultInstance(filter));
}

MappedFilter* FilterMapperRecords::FindInstanceMutable(REFCLSID filter,
                                                       const WideString& instance) {
  auto found = filters_.find(KeyOf(filter, instance));
  return found == filters_.end() ? nullptr : &found->second;
}

void FilterMapperRecords::Seed(REFCLSID filter, const MappedFilter& entry) {
  SeedInstance(filter, DefaultInstance(filter), entry);
}

void FilterMapperRecords::SeedInstance(REFCLSID filter, const WideString& instance,
                                       const MappedFilter& entry) {
  // Replaces an existing entry as a whole, so its pins and property numbers are lost too. Nothing
  // is added to the recorded calls.
  filters_[KeyOf(filter, instance)] = entry;
}

bool FilterMapperRecords::Erase(REFCLSID filter) {
  return EraseInstance(filter, DefaultInstance(filter));
}

bool FilterMapperRecords::EraseInstance(REFCLSID filter, const WideString& instance) {
  return filters_.erase(KeyOf(filter, instance)) != 0;
}

// The caller gets the address of an element the records own, so monikers_ must not move its
// elements as it grows. Erasing a filter leaves its monikers in place; their property bags then
// answer kNotRegistered.
IMoniker* FilterMapperRecords::NewMoniker(REFCLSID filter, const WideString& instance) {
  return &monikers_.emplace_back(this, filter, instance);
}

ULONG FilterMapperRecords::StorageReferences() const {
  ULONG references = 0;
  for (const FakeMoniker& moniker : monikers_) references += moniker.References();
  return references;
}

STDMETHODIMP FakePropertyBag::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IPropertyBag, riid, ppv);
}

// Unlike Write, this is neither recorded nor open to injected failures. The entry is looked up on
// each call, so the bag sees later changes and removals. On failure the variant is left untouched.
STDMETHODIMP FakePropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const MappedFilter* entry = records_->FindInstance(filter_, instance_);
  if (entry == nullptr) return kNotRegistered;
  auto found = entry->numbers.find(name);
  if (found == entry->numbers.end()) return kNotRegistered;
  value->vt = VT_I4;
  value->lVal = found->second;
  return S_OK;
}

// The call is recorded before its arguments are checked, so calls with a null name or value show
// up as well. An injected failure takes precedence over any argument error and leaves the table
// unchanged.
STDMETHODIMP FakePropertyBag::Write(LPCOLESTR name, VARIANT* value) {
  MapperCall call = CallOf("Write", true, filter_);
  call.name = TextOf(name);
  call.instanceGiven = true;
  call.instance = instance_;
  if (value != nullptr && value->vt == VT_I4) call.value = value->lVal;
  HRESULT hr = records_->Record(call, "IPropertyBag::Write");
  if (FAILED(hr)) return hr;
  MappedFilter* entry = records_->FindInstanceMutable(filter_, instance_);
  // The order matters: value must be known to be non-null before its type is read. Only VT_I4 is
  // stored; a VT_BSTR, for example, gives E_NOTIMPL even when the instance is unknown.
  hr = name == nullptr || value == nullptr ? E_POINTER
       : value->vt != VT_I4                ? E_NOTIMPL
       : entry == nullptr                  ? kNotRegistered
                                           : S_OK;
  // Record has already noted S_OK for this call, so a refusal found afterwards has to be reported
  // to the records separately.
  if (FAILED(hr)) {
    records_->SetLastResult(hr);
    return hr;
  }
  entry->numbers[name] = value->lVal;
  return S_OK;
}

STDMETHODIMP FakeMoniker::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IMoniker, riid, ppv);
}

STDMETHODIMP FakeMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) {
  // A null ppv is refused before recording, so such a call leaves no trace and advances no failure
  // count.
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = records_->Record(CallOf("BindToStorage", true, filter_), "IMoniker::BindToStorage");
  if (FAILED(hr)) return hr;
  // Only the property bag is offered; even a request for IUnknown is refused.
  if (!IsEqualGUID(riid, IID_IPropertyBag)) {
    records_->SetLastResult(E_NOINTERFACE);
    return E_NOINTERFACE;
  }
  // Each bind hands out the same bag, with one more reference for the caller to release.
  bag_.AddRef();
  *ppv = static_cast<IPropertyBag*>(&bag_);
  return S_OK;
}

// Notes the call first, so that failed calls are listed too, then decides whether it fails.
// Failures match on the method name alone: one armed for "RegisterFilter" applies to both mapper
// interfaces. The name argument serves only the process-wide failure.
HRESULT FilterMapperRecords::Record(const MapperCall& call, const char* name) {
  calls_.push_back(call);
  HRESULT code = S_OK;
  for (ArmedFailure& failure : failures_) {
    // Fails() comes before the test of code so that each matching failure counts the call, even
    // when another has already hit. With failures armed for the first and second call, the reverse
    // order would delay the second one to the third call.
    if (failure.method == call.method && failure.calls.Fails() && code == S_OK) code = failure.code;
  }
  // The process-wide count advances here even if an armed failure has hit, but that failure's code
  // wins over E_OUTOFMEMORY.
  if (PlatformCallFails(name) && code == S_OK) code = E_OUTOFMEMORY;
  calls_.back().result = code;
  return code;
}

STDMETHODIMP FakeFilterMapper2::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IFilterMapper2, riid, ppv);
}

// The category is only recorded; the entry is found by filter and instance. Unregistering the same
// instance twice gives kNotRegistered the second time.
STDMETHODIMP FakeFilterMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                                 REFCLSID filter) {
  MapperCall call = CallOf("UnregisterFilter", true, filter);
  call.categoryGiven = category != nullptr;
  if (category != nullptr) call.category = *category;
  call.instanceGiven = instance != nullptr;
  call.instance = TextOf(instance);
  HRESULT hr = records_->Record(call, "IFilterMapper2::UnregisterFilter");
  if (FAILED(hr)) return hr;
  hr = records_->EraseInstance(filter, InstanceOf(filter, instance)) ? S_OK : kNotRegistered;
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
  call.instance = TextOf(instance);
  call.monikerWanted = moniker != nullptr;
  call.recordGiven = rf2 != nullptr;
  if (rf2 != nullptr) {
    call.version = rf2->dwVersion;
    call.merit = rf2->dwMerit;
    call.pinCount = rf2->cPins;
    call.pins = rf2->rgPins;
  }
  // Cleared before anything can fail, so the caller finds null after each error.
  if (moniker != nullptr) *moniker = nullptr;
  HRESULT hr = records_->Record(call, "IFilterMapper2::RegisterFilter");
  if (FAILED(hr)) return hr;
  // The null test must precede the version test, which reads through rf2. Version 1 is the layout
  // whose pins are in rgPins, the array read below.
  if (rf2 == nullptr || name == nullptr)
    hr = E_POINTER;
  else if (rf2->dwVersion != 1)
    hr = E_NOTIMPL;
  if (FAILED(hr)) {
    records_->SetLastResult(hr);
    return hr;
  }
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
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      mapped.types.push_back({*pin.lpMediaType[t].clsMajorType, *pin.lpMediaType[t].clsMinorType});
    }
    entry.pins.push_back(mapped);
  }
  // The entry is stored only once complete, and replaces an earlier registration of the same
  // instance.
  records_->SeedInstance(filter, InstanceOf(filter, instance), entry);
  // The moniker gets the same resolved name as the entry, so that its property bag finds it, also
  // when instance is null.
  if (moniker != nullptr) *moniker = records_->NewMoniker(filter, InstanceOf(filter, instance));
  return S_OK;
}

STDMETHODIMP FakeFilterMapper::QueryInterface(REFIID riid, void** ppv) {
  return QueryOneInterface(this, IID_IFilterMapper, riid, ppv);
}

// Stores the filter without pins under its default instance. RegisterPin and then RegisterPinType
// fill it in, in that order; registering the filter again discards the pins added so far.
STDMETHODIMP FakeFilterMapper::RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) {
  MapperCall call = CallOf("RegisterFilter", false, filter);
  call.name = TextOf(name);
  call.merit = merit;
  HRESULT hr = records_->Record(call, "IFilterMapper::RegisterFilter");
  if (FAILED(hr)) return hr;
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
  // The filter must have been registered first; a pin does not create an entry.
  MappedFilter* entry = records_->FindMutable(filter);
  if (entry == nullptr) {
    records_->SetLastResult(kNotRegistered);
    return kNotRegistered;
  }
  // Pins are appended without a check for duplicates, so repeating a name gives a second pin.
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
      // The name must match exactly, including case. Of several pins with one name, only the first
      // receives the type.
      if (pin.name == call.name) {
        pin.types.push_back({majorType, subType});
        return S_OK;
      }
    }
  }
  // Reached both for an unknown filter and for a known filter without such a pin; the answer is
  // the same.
  records_->SetLastResult(kNotRegistered);
  return kNotRegistered;
}

STDMETHODIMP FakeFilterMapper::UnregisterFilter(CLSID filter) {
  HRESULT hr = records_->Record(CallOf("UnregisterFilter", false, filter),
                                "IFilterMapper::UnregisterFilter");
  if (FAILED(hr)) return hr;
  // Removes the default instance with its pins; instances registered under explicit names stay.
  hr = records_->Erase(filter) ? S_OK : kNotRegistered;
  records_->SetLastResult(hr);
  return hr;
}

// The creator keeps a plain pointer without a reference, so the object must outlive the creator
// and its copies. Each creation returns this one object through QueryInterface instead of making a
// new one, so state carries over between creations.
ClassCreator CreatorFor(IUnknown* object) {
  return [object](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return object->QueryInterface(riid, ppv);
  };
}

}  // namespace platform
