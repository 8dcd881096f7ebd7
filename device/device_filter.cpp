/*
 * Builds the live source around a single pin and passes the filter's state changes on to it: Pause
 * quiets a running stream before the base filter changes state, Stop lets the base class stop the
 * pin and then joins its thread, and SetSyncSource gives the clock to both. The pin calls back
 * through FeedFormatNow and Section to reach the shared memory. Status and format queries each
 * look at the section through a short-lived FeedReader of their own.
 */
#include "device/device_filter.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "device/device_stream.h"
#include "feed/feed_reader.h"

WavSourceDevice::WavSourceDevice(IUnknown* outer, HRESULT* result)
    : SourceFilterBase(outer, CLSID_WavSourceDevice) {
  // Without the section the device still works, delivering silence; its status
  // says why.
  section.Open();
  SectionLock lock(&stateSection);
  auto* pin = new (std::nothrow) DeviceStream(result, this, WS_TEXT("Capture"));
  if (pin == nullptr) {
    *result = E_OUTOFMEMORY;
  } else if (FAILED(*result)) {
    // It never joined the pin array, so nothing else would delete it.
    DeletePin(pin);
  }
}

WavSourceDevice::~WavSourceDevice() = default;

// Null when the constructor could not make the pin, so callers check before using it.
DeviceStream* WavSourceDevice::Stream() {
  return pinCount > 0 ? static_cast<DeviceStream*>(pins[0]) : nullptr;
}

STDMETHODIMP WavSourceDevice::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IAMFilterMiscFlags)) return HandOut<IAMFilterMiscFlags>(this, ppv);
  if (IsEqualGUID(riid, IID_IWavSourceDeviceStatus)) {
    return HandOut<IWavSourceDeviceStatus>(this, ppv);
  }
  return SourceFilterBase::InnerQueryInterface(riid, ppv);
}

STDMETHODIMP WavSourceDevice::Stop() {
  // The base class goes first because stopping is what tells the thread to exit; a join before it
  // would wait for a thread with no order to end.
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
  // Tested before the base call, while state still reads State_Running. A pause from stopped needs
  // nothing here, since Activate starts the thread with running false.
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
  // If the base refuses the clock, the pin keeps its old one, so the two never disagree.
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
  // Stays the answer when the section was never mapped; the counts are filled in either way.
  counts->feedState = WAV_SOURCE_FEED_UNAVAILABLE;
  if (section.Memory() == nullptr) return S_OK;
  feed::FeedReader reader(section.Memory());
  // A state without a case here would be reported as unavailable.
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

bool WavSourceDevice::FeedFormatNow(feed::FeedFormat* format) {
  if (section.Memory() == nullptr) return false;
  feed::FeedReader reader(section.Memory());
  const feed::FeedState state = reader.Refresh();
  // An ended feed still counts, because the section keeps its last format. In the other states
  // format is left untouched and the pin falls back to its default.
  if (state != feed::FeedState::kLive && state != feed::FeedState::kEnded) return false;
  *format = reader.Format();
  return true;
}

UnknownBase* CreateWavSourceDevice(IUnknown* outer, HRESULT* result) {
  auto* device = new (std::nothrow) WavSourceDevice(outer, result);
  // Out of memory gives null, while a constructor failure gives an object together with a failed
  // result, so a caller has to look at both.
  if (device == nullptr) *result = E_OUTOFMEMORY;
  return device;
}
