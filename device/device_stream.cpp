// DeviceStream: the capture pin's interfaces, its media types and buffers, and
// the start and end of its streaming thread (whose loop is in
// device_stream_thread.cpp).
#include "device/device_stream.h"

#include <cstring>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "device/device_filter.h"
#include "device/device_media_types.h"
#include "device/sample_pool.h"
#include "feed/feed_clock.h"
#include "feed/feed_pace.h"
#include "feed/wake_events.h"

namespace {

// The buffer: 10 ms unless IAMBufferNegotiation suggests another size, within
// 1 ms and 1 s.
constexpr uint32_t kDefaultBuffersPerSecond = 100;
constexpr uint32_t kShortestPerSecond = 1000;
constexpr LONG kDefaultBufferCount = 4;
// How long Activate waits for the thread of the last run, stopped from inside a
// downstream call, to come back from it.
constexpr DWORD kEarlierThreadMs = 10000;

}  // namespace

DeviceStream::DeviceStream(HRESULT* result, WavSourceDevice* device, const WCHAR* name)
    : SourceStreamBase(result, device, name), device(device) {
  InitializeCriticalSection(&controlLock);
  wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (SUCCEEDED(*result) && !wake) *result = LastErrorResult();
}

DeviceStream::~DeviceStream() {
  {
    SectionLock lock(&controlLock);
    exitThread = true;
    Signal();
  }
  JoinThread();
  if (clock != nullptr) clock->Release();
  DeleteCriticalSection(&controlLock);
}

STDMETHODIMP DeviceStream::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IKsPropertySet)) return HandOut<IKsPropertySet>(this, ppv);
  if (IsEqualGUID(riid, IID_IAMStreamConfig)) return HandOut<IAMStreamConfig>(this, ppv);
  if (IsEqualGUID(riid, IID_IAMBufferNegotiation)) {
    return HandOut<IAMBufferNegotiation>(this, ppv);
  }
  if (IsEqualGUID(riid, IID_IAMPushSource)) return HandOut<IAMPushSource>(this, ppv);
  if (IsEqualGUID(riid, IID_IAMLatency)) return HandOut<IAMPushSource>(this, ppv);
  return SourceStreamBase::InnerQueryInterface(riid, ppv);
}

void DeviceStream::Signal() {
  if (wake) SetEvent(wake.Get());
}

// Connection changes ---------------------------------------------------------

STDMETHODIMP DeviceStream::Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  JoinThread();
  return SourceStreamBase::Connect(receivingPin, type);
}

STDMETHODIMP DeviceStream::ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) {
  JoinThread();
  return SourceStreamBase::ReceiveConnection(connectingPin, type);
}

STDMETHODIMP DeviceStream::Disconnect() {
  // A thread still finishing uses the allocator and the peer: they go after it.
  JoinThread();
  return SourceStreamBase::Disconnect();
}

// State changes --------------------------------------------------------------

HRESULT DeviceStream::Activate() {
  // The thread of the last run may still be on its way out of a downstream call
  // (a stop made from inside it): it is waited for, with a bound.
  if (thread && GetCurrentThreadId() != threadId) {
    if (WaitForSingleObject(thread.Get(), kEarlierThreadMs) != WAIT_OBJECT_0) {
      return VFW_E_WRONG_STATE;
    }
    thread.Reset();
  }
  RETURN_IF_FAILED(OutputPinBase::Activate());
  if (thread) return S_OK;
  {
    SectionLock lock(&controlLock);
    exitThread = false;
    running = false;
    runs = 0;
  }
  // The reader slot, and the event through which the feed wakes the thread: a
  // device without them is not counted as running, and runs on its clock alone.
  auto* header = static_cast<feed::SectionHeader*>(device->Section());
  if (header != nullptr && feed::ClaimSlot(header, feed::CounterMs(), &slot)) {
    slotEvent.Reset(feed::CreateWakeEvent(device->Names(), static_cast<uint32_t>(slot.slot)));
  }
  DWORD id = 0;
  thread.Reset(CreateThread(nullptr, 0, &DeviceStream::ThreadMain, this, 0, &id));
  if (!thread) {
    const HRESULT hr = LastErrorResult();
    if (header != nullptr) feed::ReleaseSlot(header, &slot);
    slotEvent.Reset();
    OutputPinBase::Deactivate();
    return hr;
  }
  threadId = id;
  return S_OK;
}

HRESULT DeviceStream::Deactivate() {
  {
    SectionLock lock(&controlLock);
    exitThread = true;
    running = false;
    Signal();
  }
  // A thread waiting for a buffer wakes with a failure.
  return OutputPinBase::Deactivate();
}

HRESULT DeviceStream::StartRunning(REFERENCE_TIME start) {
  SectionLock lock(&controlLock);
  // Buffers are delivered from now on, stamped in stream time: with the graph's
  // clock, now less the run's start (before it, under a graph that starts its
  // filters early); without one, from 0 at this moment.
  REFERENCE_TIME now = 0;
  if (clock != nullptr && SUCCEEDED(clock->GetTime(&now))) {
    runStart = start;
    runStreamStart = now - start;
  } else {
    runStart = feed::CounterTime();
    runStreamStart = 0;
  }
  running = true;
  ++runs;
  Signal();
  return S_OK;
}

void DeviceStream::PauseRunning() {
  SectionLock lock(&controlLock);
  running = false;
  Signal();
}

void DeviceStream::SetClock(IReferenceClock* newClock) {
  SectionLock lock(&controlLock);
  if (newClock != nullptr) newClock->AddRef();
  if (clock != nullptr) clock->Release();
  clock = newClock;
}

void DeviceStream::JoinThread() {
  if (!thread || GetCurrentThreadId() == threadId) return;
  WaitForSingleObject(thread.Get(), INFINITE);
  thread.Reset();
}

void DeviceStream::ReadCounts(WavSourceDeviceCounts* out) {
  SectionLock lock(&controlLock);
  *out = counts;
}

// Media types ----------------------------------------------------------------

int DeviceStream::CurrentOffer(feed::FeedFormat (&offered)[2]) {
  {
    SectionLock lock(&controlLock);
    if (chosen) {
      offered[0] = chosenFormat;
      return 1;
    }
  }
  feed::FeedFormat feedFormat;
  if (!device->FeedFormatNow(&feedFormat)) feedFormat = feed::DefaultFormat();
  return OfferedFormats(feedFormat, offered);
}

HRESULT DeviceStream::AcceptsType(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  feed::FeedFormat format;
  if (!FeedFormatOf(*type, &format)) return E_FAIL;
  feed::FeedFormat offered[2];
  const int count = CurrentOffer(offered);
  for (int i = 0; i < count; ++i) {
    if (feed::SameFormat(format, offered[i])) return S_OK;
  }
  return E_FAIL;
}

HRESULT DeviceStream::OfferedType(LONG position, MediaType* type) {
  if (position < 0) return E_INVALIDARG;
  feed::FeedFormat offered[2];
  if (position >= CurrentOffer(offered)) return VFW_S_NO_MORE_ITEMS;
  MediaType made;
  RETURN_IF_FAILED(MediaTypeOf(offered[position], &made));
  SwapMediaTypeRecords(type, &made);
  return S_OK;
}

HRESULT DeviceStream::GetCurrentMediaType(AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  feed::FeedFormat offered[2];
  CurrentOffer(offered);
  return MediaTypeOf(offered[0], type);
}

HRESULT DeviceStream::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  feed::FeedFormat format;
  if (!FeedFormatOf(connectionType, &format)) return E_FAIL;
  LONG buffers = kDefaultBufferCount;
  uint32_t bytes = format.byteRate / kDefaultBuffersPerSecond;
  {
    SectionLock lock(&controlLock);
    if (suggestedBuffers > 0) buffers = suggestedBuffers;
    if (suggestedBytes > 0) bytes = static_cast<uint32_t>(suggestedBytes);
  }
  uint32_t frames = bytes / format.blockAlign;
  const uint32_t shortest = format.rate / kShortestPerSecond;
  if (frames < shortest) frames = shortest;
  if (frames > format.rate) frames = format.rate;
  request->cBuffers = buffers;
  request->cbBuffer = static_cast<LONG>(frames * format.blockAlign);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES granted{};
  RETURN_IF_FAILED(allocator->SetProperties(request, &granted));
  if (granted.cbBuffer < request->cbBuffer || granted.cBuffers < 1) return E_FAIL;
  SectionLock lock(&controlLock);
  bufferFrames = frames;
  return S_OK;
}

HRESULT DeviceStream::CreateOwnAllocator(IMemAllocator** created) {
  return CreateSamplePool(created);
}

HRESULT DeviceStream::DeliverBlocks(const BYTE*, LONG) { return E_NOTIMPL; }

HRESULT DeviceStream::SetFormat(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  SectionLock state(stateLock);
  if (filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  feed::FeedFormat format;
  if (!FeedFormatOf(*type, &format)) return VFW_E_INVALIDMEDIATYPE;
  if (connectedPin != nullptr) {
    // Connected, the pin streams its connection type and no other.
    feed::FeedFormat connected;
    return FeedFormatOf(connectionType, &connected) && feed::SameFormat(format, connected)
               ? S_OK
               : VFW_E_ALREADY_CONNECTED;
  }
  {
    SectionLock lock(&controlLock);
    chosen = false;
  }
  feed::FeedFormat offered[2];
  const int count = CurrentOffer(offered);
  for (int i = 0; i < count; ++i) {
    if (!feed::SameFormat(format, offered[i])) continue;
    SectionLock lock(&controlLock);
    chosen = true;
    chosenFormat = offered[i];
    return S_OK;
  }
  return VFW_E_INVALIDMEDIATYPE;
}

// IKsPropertySet ---------------------------------------------------------------

STDMETHODIMP DeviceStream::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP DeviceStream::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                               DWORD* returned) {
  if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // No buffer asks only for the size.
  if (returned != nullptr) *returned = sizeof(GUID);
  if (data == nullptr) return returned != nullptr ? S_OK : E_POINTER;
  if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

STDMETHODIMP DeviceStream::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// IAMStreamConfig ----------------------------------------------------------------

STDMETHODIMP DeviceStream::SetFormat(AM_MEDIA_TYPE* type) {
  return SetFormat(static_cast<const AM_MEDIA_TYPE*>(type));
}

STDMETHODIMP DeviceStream::GetFormat(AM_MEDIA_TYPE** type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  *type = nullptr;
  {
    SectionLock state(stateLock);
    if (connectedPin != nullptr) {
      feed::FeedFormat connected;
      if (FeedFormatOf(connectionType, &connected)) return NewMediaTypeOf(connected, type);
    }
  }
  feed::FeedFormat offered[2];
  CurrentOffer(offered);
  return NewMediaTypeOf(offered[0], type);
}

STDMETHODIMP DeviceStream::GetNumberOfCapabilities(int* count, int* size) {
  RETURN_HR_IF_NULL(E_POINTER, count);
  RETURN_HR_IF_NULL(E_POINTER, size);
  feed::FeedFormat feedFormat;
  if (!device->FeedFormatNow(&feedFormat)) feedFormat = feed::DefaultFormat();
  feed::FeedFormat offered[2];
  *count = OfferedFormats(feedFormat, offered);
  *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP DeviceStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  RETURN_HR_IF_NULL(E_POINTER, caps);
  *type = nullptr;
  if (index < 0) return E_INVALIDARG;
  feed::FeedFormat feedFormat;
  if (!device->FeedFormatNow(&feedFormat)) feedFormat = feed::DefaultFormat();
  feed::FeedFormat offered[2];
  if (index >= OfferedFormats(feedFormat, offered)) return S_FALSE;
  AUDIO_STREAM_CONFIG_CAPS audio{};
  FillAudioCaps(offered[index], &audio);
  // The caller's block need not be aligned.
  std::memcpy(caps, &audio, sizeof audio);
  return NewMediaTypeOf(offered[index], type);
}

// IAMBufferNegotiation -------------------------------------------------------

STDMETHODIMP DeviceStream::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
  RETURN_HR_IF_NULL(E_POINTER, properties);
  SectionLock state(stateLock);
  if (connectedPin != nullptr) return VFW_E_ALREADY_CONNECTED;
  SectionLock lock(&controlLock);
  // A field below 1 says "no preference".
  suggestedBuffers = properties->cBuffers > 0 ? properties->cBuffers : 0;
  suggestedBytes = properties->cbBuffer > 0 ? properties->cbBuffer : 0;
  return S_OK;
}

STDMETHODIMP DeviceStream::GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) {
  RETURN_HR_IF_NULL(E_POINTER, properties);
  SectionLock state(stateLock);
  RETURN_HR_IF_NULL(VFW_E_NO_ALLOCATOR, allocator);
  return allocator->GetProperties(properties);
}

// IAMLatency, IAMPushSource ----------------------------------------------------

STDMETHODIMP DeviceStream::GetLatency(REFERENCE_TIME* latency) {
  RETURN_HR_IF_NULL(E_POINTER, latency);
  // One buffer (the connection's, else the default) and the latency target.
  REFERENCE_TIME buffer = 10000000 / kDefaultBuffersPerSecond;
  {
    SectionLock state(stateLock);
    SectionLock lock(&controlLock);
    feed::FeedFormat format;
    if (connectedPin != nullptr && bufferFrames != 0 && FeedFormatOf(connectionType, &format)) {
      buffer = ByteTime(static_cast<ULONGLONG>(bufferFrames) * format.blockAlign, format.byteRate);
    }
  }
  *latency = buffer + feed::kLatencyTarget;
  return S_OK;
}

STDMETHODIMP DeviceStream::GetPushSourceFlags(ULONG* flags) {
  RETURN_HR_IF_NULL(E_POINTER, flags);
  // A live source stamping in stream time by the graph's clock.
  *flags = 0;
  return S_OK;
}

STDMETHODIMP DeviceStream::SetPushSourceFlags(ULONG flags) {
  return flags == 0 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP DeviceStream::SetStreamOffset(REFERENCE_TIME offset) {
  SectionLock lock(&controlLock);
  streamOffset = offset;
  return S_OK;
}

STDMETHODIMP DeviceStream::GetStreamOffset(REFERENCE_TIME* offset) {
  RETURN_HR_IF_NULL(E_POINTER, offset);
  SectionLock lock(&controlLock);
  *offset = streamOffset;
  return S_OK;
}

STDMETHODIMP DeviceStream::GetMaxStreamOffset(REFERENCE_TIME* offset) {
  RETURN_HR_IF_NULL(E_POINTER, offset);
  SectionLock lock(&controlLock);
  *offset = maxStreamOffset;
  return S_OK;
}

STDMETHODIMP DeviceStream::SetMaxStreamOffset(REFERENCE_TIME offset) {
  SectionLock lock(&controlLock);
  maxStreamOffset = offset;
  return S_OK;
}
