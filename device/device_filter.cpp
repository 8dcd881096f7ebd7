/*
 * Offers one device's shared section to a DirectShow graph as a live source with a single pin,
 * whose stream delivers the audio on its own thread. The filter passes state and clock changes on
 * to that stream, and answers status queries from the stream's counts and a short look at the
 * section. The number and the section share numberLock. Load and SetDeviceNumber both choose the
 * number through UseNumber, which must happen before Section first opens the section.
 */
#include "device/device_filter.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "device/device_setup.h"
#include "device/device_stream.h"
#include "feed/feed_reader.h"

WavSourceDevice::WavSourceDevice(IUnknown* outer, HRESULT* result)
    : SourceFilterBase(outer, CLSID_WavSourceDevice) {
  InitializeCriticalSection(&numberLock);
  feed::DescribeDevice(1, &names);
  SectionLock lock(&stateSection);
  // A pin made successfully puts itself in the pin array, where Stream finds it, so the pointer is
  // not kept here.
  auto* pin = new (std::nothrow) DeviceStream(result, this, WS_TEXT("Capture"));
  if (pin == nullptr) {
    *result = E_OUTOFMEMORY;
  } else if (FAILED(*result)) {
    // It never joined the pin array, so nothing else would delete it.
    DeletePin(pin);
  }
}

WavSourceDevice::~WavSourceDevice() { DeleteCriticalSection(&numberLock); }

DeviceStream* WavSourceDevice::Stream() {
  // The pin may be missing when its creation failed, so callers test for null. The cast holds
  // because the constructor makes no other kind of pin.
  return pinCount > 0 ? static_cast<DeviceStream*>(pins[0]) : nullptr;
}

STDMETHODIMP WavSourceDevice::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IAMFilterMiscFlags)) return HandOut<IAMFilterMiscFlags>(this, ppv);
  // The second version of the status holds the first.
  if (IsEqualGUID(riid, IID_IWavSourceDeviceStatus) ||
      IsEqualGUID(riid, IID_IWavSourceDeviceStatus2)) {
    return HandOut<IWavSourceDeviceStatus2>(this, ppv);
  }
  if (IsEqualGUID(riid, IID_IWavSourceDeviceNumber)) {
    return HandOut<IWavSourceDeviceNumber>(this, ppv);
  }
  if (IsEqualGUID(riid, IID_IPersistPropertyBag)) return HandOut<IPersistPropertyBag>(this, ppv);
  return SourceFilterBase::InnerQueryInterface(riid, ppv);
}

STDMETHODIMP WavSourceDevice::Stop() {
  // The result is kept for the caller but not acted on: the thread is joined even when the base
  // reports a failure.
  const HRESULT hr = FilterBase::Stop();
  // Outside the state lock: the thread may be inside a downstream call that needs
  // it, or that stops the graph.
  DeviceStream* stream = Stream();
  if (stream != nullptr) stream->JoinThread();
  return hr;
}

STDMETHODIMP WavSourceDevice::Pause() {
  SectionLock lock(stateLock);
  DeviceStream* stream = Stream();
  // Only the step from running back to paused needs this. It is tested before the base call, which
  // changes the state; coming from stopped, the base does all the work.
  if (state == State_Running && stream != nullptr && stream->ConnectedPin() != nullptr) {
    stream->PauseRunning();
  }
  return FilterBase::Pause();
}

STDMETHODIMP WavSourceDevice::GetState(DWORD timeout, FILTER_STATE* current) {
  return LiveSourceState(timeout, current);
}

STDMETHODIMP WavSourceDevice::SetSyncSource(IReferenceClock* newClock) {
  SectionLock lock(stateLock);
  // The stream hears of the clock only once the base has accepted it, so the two do not differ
  // after a failure. A null clock, for a graph that runs without one, is passed on as well.
  RETURN_IF_FAILED(FilterBase::SetSyncSource(newClock));
  DeviceStream* stream = Stream();
  if (stream != nullptr) stream->SetClock(newClock);
  return S_OK;
}

STDMETHODIMP_(ULONG) WavSourceDevice::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

STDMETHODIMP WavSourceDevice::GetCounts(WavSourceDeviceCounts* counts) {
  RETURN_HR_IF_NULL(E_POINTER, counts);
  DeviceStream* stream = Stream();
  RETURN_HR_IF_NULL(E_UNEXPECTED, stream);
  stream->ReadCounts(counts);
  // Set after ReadCounts, so that the stream's figures cannot overwrite it. It stands as the
  // answer when there is no section, which still counts as success.
  counts->feedState = WAV_SOURCE_FEED_UNAVAILABLE;
  void* memory = Section();
  if (memory == nullptr) return S_OK;
  feed::FeedReader reader(memory);
  switch (reader.Refresh()) {
    case feed::FeedState::kNone:
      counts->feedState = WAV_SOURCE_FEED_NONE;
      break;
    case feed::FeedState::kLive:
      counts->feedState = WAV_SOURCE_FEED_LIVE;
      break;
    case feed::FeedState::kEnded:
      counts->feedState = WAV_SOURCE_FEED_ENDED;
      break;
    case feed::FeedState::kOtherVersion:
      counts->feedState = WAV_SOURCE_FEED_OTHER_VERSION;
      break;
    case feed::FeedState::kInvalid:
      counts->feedState = WAV_SOURCE_FEED_INVALID;
      break;
  }
  return S_OK;
}

STDMETHODIMP WavSourceDevice::GetConversionCounts(WavSourceDeviceConversionCounts* counts) {
  RETURN_HR_IF_NULL(E_POINTER, counts);
  DeviceStream* stream = Stream();
  RETURN_HR_IF_NULL(E_UNEXPECTED, stream);
  stream->ReadConversionCounts(counts);
  return S_OK;
}

bool WavSourceDevice::FeedFormatNow(feed::FeedFormat* format) {
  void* memory = Section();
  if (memory == nullptr) return false;
  feed::FeedReader reader(memory);
  const feed::FeedState state = reader.Refresh();
  // An ended feed still has a format to give. In the other states *format is left as it was.
  if (state != feed::FeedState::kLive && state != feed::FeedState::kEnded) return false;
  *format = reader.Format();
  return true;
}

void* WavSourceDevice::Section() {
  SectionLock lock(&numberLock);
  // Without the section the device still works, delivering silence; its status
  // says why.
  section.Open(names);
  return section.Memory();
}

HRESULT WavSourceDevice::UseNumber(uint32_t number) {
  // stateLock is taken before numberLock; code that needs both must keep this order. Holding it
  // keeps the filter stopped until the new number is in place.
  SectionLock stateHold(stateLock);
  if (state != State_Stopped) return VFW_E_NOT_STOPPED;
  SectionLock lock(&numberLock);
  if (number == names.number) return S_OK;
  // Section is also reached from GetCounts and FeedFormatNow, so a mere status query on a stopped
  // filter can settle the number. Asking for the number already in use succeeds even then.
  if (section.Tried()) return VFW_E_WRONG_STATE;
  feed::DescribeDevice(number, &names);
  return S_OK;
}

STDMETHODIMP WavSourceDevice::SetDeviceNumber(LONG number) {
  // Tested before the cast, which would turn -1 into 4,294,967,295.
  if (number < 1) return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);
  RETURN_IF_FAILED(DeviceNumberAvailable(static_cast<uint32_t>(number)));
  return UseNumber(static_cast<uint32_t>(number));
}

STDMETHODIMP WavSourceDevice::GetDeviceNumber(LONG* number) {
  RETURN_HR_IF_NULL(E_POINTER, number);
  SectionLock lock(&numberLock);
  *number = static_cast<LONG>(names.number);
  return S_OK;
}

// IPersist is inherited twice, through the filter's interface and through IPersistPropertyBag;
// this one override answers for both.
STDMETHODIMP WavSourceDevice::GetClassID(CLSID* classId) {
  return SourceFilterBase::GetClassID(classId);
}

// Nothing to set up: the constructor has already chosen device 1.
STDMETHODIMP WavSourceDevice::InitNew() { return S_OK; }

STDMETHODIMP WavSourceDevice::Load(IPropertyBag* bag, IErrorLog* log) {
  RETURN_HR_IF_NULL(E_POINTER, bag);
  VARIANT value;
  VariantInit(&value);
  // Read in its own type (VT_EMPTY): asked for another, a bag may refuse with
  // E_INVALIDARG, as for a missing value.
  const HRESULT read = bag->Read(WavSourceDeviceNumberProperty, &value, log);
  // No number (the bag of device 1, which has none): device 1. Property bags say
  // "no such value" in either of these ways.
  if (read == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || read == E_INVALIDARG) {
    return UseNumber(1);
  }
  RETURN_IF_FAILED(read);
  // Only a VT_I4 is taken: a string "2" is a type mismatch and is not converted.
  const bool whole = value.vt == VT_I4;
  const LONG number = whole ? value.lVal : 0;
  // Cleared once the number is copied out and before any return, so that a string or object of the
  // wrong type is freed too.
  VariantClear(&value);
  if (!whole) return DISP_E_TYPEMISMATCH;
  // Only the range is checked here, while SetDeviceNumber also asks DeviceNumberAvailable.
  if (number < 1 || static_cast<uint32_t>(number) > feed::kMaxDevices) {
    return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);
  }
  return UseNumber(static_cast<uint32_t>(number));
}

STDMETHODIMP WavSourceDevice::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

// A failure inside the constructor arrives through *result with the object still returned, so the
// caller must look at *result as well as at the pointer.
UnknownBase* CreateWavSourceDevice(IUnknown* outer, HRESULT* result) {
  auto* device = new (std::nothrow) WavSourceDevice(outer, result);
  if (device == nullptr) *result = E_OUTOFMEMORY;
  return device;
}
