// FilterBase: the filter's state machine over its connected pins, its clock, its
// graph membership and name, pin lookup, and self-registration.
#include "filter/filter_base.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "base/wide_text.h"
#include "filter/pin_enumerator.h"

namespace {

// One pass of the filter's mapper: register or unregister the setup data, with
// COM initialised around it. The result is the mapper's creation failure or the
// registration's own.
HRESULT PassThroughMapper(const FilterSetupData* setup, BOOL doRegister) {
  const HRESULT initialised = CoInitialize(nullptr);
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    hr = RegisterWithFilterMapper(setup, mapper, doRegister);
    mapper->Release();
  }
  CoFreeUnusedLibraries();
  // Only a successful CoInitialize is ours to balance; undoing a failed one would
  // uninitialise the caller's apartment.
  if (SUCCEEDED(initialised)) CoUninitialize();
  return hr;
}

}  // namespace

FilterBase::FilterBase(IUnknown* outer, CRITICAL_SECTION* stateLock, REFCLSID classId)
    : UnknownBase(outer), classId(classId), stateLock(stateLock) {}

FilterBase::~FilterBase() {
  delete[] filterName;
  if (clock != nullptr) clock->Release();
}

STDMETHODIMP FilterBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IBaseFilter) || IsEqualGUID(riid, IID_IMediaFilter) ||
      IsEqualGUID(riid, IID_IPersist)) {
    return HandOut<IBaseFilter>(this, ppv);
  }
  if (IsEqualGUID(riid, IID_IAMovieSetup)) return HandOut<IAMovieSetup>(this, ppv);
  return UnknownBase::InnerQueryInterface(riid, ppv);
}

HRESULT FilterBase::CurrentStreamTime(REFERENCE_TIME* time) {
  // SetSyncSource may release the clock and Run replace runStart meanwhile.
  SectionLock lock(stateLock);
  RETURN_HR_IF_NULL(VFW_E_NO_CLOCK, clock);
  RETURN_IF_FAILED(clock->GetTime(time));
  *time -= runStart;
  return S_OK;
}

LONG FilterBase::PinSetVersion() { return pinSetVersion; }

const FilterSetupData* FilterBase::SetupData() { return nullptr; }

STDMETHODIMP FilterBase::GetClassID(CLSID* id) {
  RETURN_HR_IF_NULL(E_POINTER, id);
  *id = classId;
  return S_OK;
}

STDMETHODIMP FilterBase::Stop() {
  SectionLock lock(stateLock);
  HRESULT result = S_OK;
  if (state != State_Stopped) {
    // Every connected pin is told, whatever the ones before it answered.
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      FilterPin* pin = PinAt(i);
      if (pin == nullptr || pin->ConnectedPin() == nullptr) continue;
      const HRESULT hr = pin->Deactivate();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state = State_Stopped;
  return result;
}

STDMETHODIMP FilterBase::Pause() {
  SectionLock lock(stateLock);
  if (state == State_Stopped) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      FilterPin* pin = PinAt(i);
      if (pin == nullptr || pin->ConnectedPin() == nullptr) continue;
      // Nothing is undone: pins activated before the failing one stay activated.
      RETURN_IF_FAILED(pin->Activate());
    }
  }
  state = State_Paused;
  return S_OK;
}

STDMETHODIMP FilterBase::Run(REFERENCE_TIME start) {
  SectionLock lock(stateLock);
  runStart = start;
  if (state == State_Stopped) {
    // A derived filter's Pause is the one that runs; the lock is re-entrant.
    RETURN_IF_FAILED(AsBaseFilter()->Pause());
  }
  if (state != State_Running) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      FilterPin* pin = PinAt(i);
      if (pin == nullptr || pin->ConnectedPin() == nullptr) continue;
      RETURN_IF_FAILED(pin->StartRunning(start));
    }
  }
  state = State_Running;
  return S_OK;
}

STDMETHODIMP FilterBase::GetState(DWORD, FILTER_STATE* current) {
  // The filter never reports an intermediate state, so there is nothing to wait for.
  RETURN_HR_IF_NULL(E_POINTER, current);
  // No lock: a caller polling the state is never held up by a transition.
  *current = state;
  return S_OK;
}

HRESULT FilterBase::LiveSourceState(DWORD timeout, FILTER_STATE* current) {
  const HRESULT hr = FilterBase::GetState(timeout, current);
  if (hr != S_OK) return hr;
  return *current == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP FilterBase::SetSyncSource(IReferenceClock* newClock) {
  SectionLock lock(stateLock);
  // AddRef first: setting the clock already set must not drop its last reference.
  if (newClock != nullptr) newClock->AddRef();
  if (clock != nullptr) clock->Release();
  clock = newClock;
  return S_OK;
}

STDMETHODIMP FilterBase::GetSyncSource(IReferenceClock** current) {
  RETURN_HR_IF_NULL(E_POINTER, current);
  SectionLock lock(stateLock);
  if (clock != nullptr) clock->AddRef();
  *current = clock;
  return S_OK;
}

STDMETHODIMP FilterBase::EnumPins(IEnumPins** pins) {
  RETURN_HR_IF_NULL(E_POINTER, pins);
  *pins = new (std::nothrow) PinEnumerator(this, nullptr);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FilterBase::FindPin(LPCWSTR id, IPin** pin) {
  RETURN_HR_IF_NULL(E_POINTER, pin);
  *pin = nullptr;
  RETURN_HR_IF_NULL(E_POINTER, id);
  // Identifiers are 1-based positions. The subtraction wraps rather than
  // overflowing, and every index it can give outside the array finds nothing.
  const LONG index = static_cast<LONG>(static_cast<ULONG>(WideToInt(id)) - 1u);
  FilterPin* found = PinAt(index);
  RETURN_HR_IF_NULL(VFW_E_NOT_FOUND, found);
  *pin = found->AsPin();
  (*pin)->AddRef();
  return S_OK;
}

STDMETHODIMP FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  RETURN_HR_IF_NULL(E_POINTER, info);
  // JoinFilterGraph frees and replaces the name under the same lock.
  SectionLock lock(stateLock);
  if (filterName != nullptr) {
    CopyWideBounded(info->achName, filterName, MAX_FILTER_NAME);
  } else {
    info->achName[0] = 0;
  }
  info->pGraph = graph;
  if (graph != nullptr) graph->AddRef();
  return S_OK;
}

STDMETHODIMP FilterBase::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR name) {
  SectionLock lock(stateLock);
  // The graph owns the filter: pointing back to it takes no reference.
  graph = newGraph;
  // Nor to its event sink, which is the graph itself under another interface.
  IMediaEventSink* sink = nullptr;
  if (newGraph == nullptr ||
      FAILED(newGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink = nullptr;
  } else if (sink != nullptr) {
    sink->Release();
  }
  eventSink = sink;
  delete[] filterName;
  filterName = nullptr;
  if (name != nullptr) {
    // Without memory for the copy the filter stays nameless; joining still succeeds.
    filterName = new (std::nothrow) WCHAR[WideLength(name) + 1];
    if (filterName != nullptr) CopyWide(filterName, name);
  }
  return S_OK;
}

HRESULT FilterBase::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = eventSink;
  return sink != nullptr ? sink->Notify(code, param1, param2) : S_FALSE;
}

STDMETHODIMP FilterBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP FilterBase::Register() {
  const FilterSetupData* setup = SetupData();
  if (setup == nullptr) return S_FALSE;
  // A failed registration is not reported here.
  PassThroughMapper(setup, TRUE);
  return S_OK;
}

STDMETHODIMP FilterBase::Unregister() {
  const FilterSetupData* setup = SetupData();
  if (setup == nullptr) return S_FALSE;
  const HRESULT hr = PassThroughMapper(setup, FALSE);
  // A filter that was never registered is unregistered all the same.
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}
