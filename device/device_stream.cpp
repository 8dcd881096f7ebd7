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
}

DeviceStream::~DeviceStream() {
  thread.Stop();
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
  // IAMPushSource derives from IAMLatency, so the same pointer serves both.
  if (IsEqualGUID(riid, IID_IAMLatency)) return HandOut<IAMPushSource>(this, ppv);
  return SourceStreamBase::InnerQueryInterface(riid, ppv);
}

bool DeviceStream::KeepSlotAs(feed::SlotState state) {
  auto* header = static_cast<feed::SectionHeader*>(device->Section());
  return header != nullptr && feed::KeepSlot(header, &slot, state, feed::CounterMs());
}

// Connection changes ---------------------------------------------------------

STDMETHODIMP DeviceStream::Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  // A new connection replaces the peer and the type that a finishing thread may still be using, so
  // it has to be gone first.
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
  if (thread.OnThread()) {
    // Stopped and started again from inside a downstream call: the thread takes
    // its stop back and goes on into the new run, its slot still held.
    RETURN_IF_FAILED(OutputPinBase::Activate());
    return thread.CancelStop();
  }
  // The thread of the last run may still be on its way out of a downstream call
  // (a stop made from inside it): it is waited for, with a bound.
  if (FAILED(thread.Join(kEarlierThreadMs))) return VFW_E_WRONG_STATE;
  RETURN_IF_FAILED(OutputPinBase::Activate());
  // The reader slot, paused: a device without one is not counted as running,
  // and runs on its clock alone.
  auto* header = static_cast<feed::SectionHeader*>(device->Section());
  {
    SectionLock lock(&controlLock);
    running = false;
    runs = 0;
    if (header != nullptr) feed::ClaimSlot(header, feed::CounterMs(), &slot);
    eventSlot = slot.slot;
  }
  // The event through which the feed wakes the thread.
  slotEvent.Reset(eventSlot >= 0
                      ? feed::CreateWakeEvent(device->Names(), static_cast<uint32_t>(eventSlot))
                      : nullptr);
  const HRESULT started = thread.Start(&DeviceStream::ThreadMain, this);
  if (FAILED(started)) {
    if (header != nullptr) {
      SectionLock lock(&controlLock);
      feed::ReleaseSlot(header, &slot);
    }
    slotEvent.Reset();
    OutputPinBase::Deactivate();
    return started;
  }
  return S_OK;
}

HRESULT DeviceStream::Deactivate() {
  {
    SectionLock lock(&controlLock);
    running = false;
    // Paused until the thread ends and frees it (at once, unless this stop came
    // from inside a downstream call).
    KeepSlotAs(feed::kSlotPaused);
    thread.Stop();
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
  // Running from now on: the feed counts the device from its next push, whose
  // audio, from this write position on, is the run's, however late the thread
  // looks at it. The slot first, so that a push the position misses sees it.
  KeepSlotAs(feed::kSlotRunning);
  auto* header = static_cast<feed::SectionHeader*>(device->Section());
  runFeedStart = header != nullptr ? feed::LoadAcquire(&header->writePos) : 0;
  thread.Wake();
  return S_OK;
}

void DeviceStream::PauseRunning() {
  SectionLock lock(&controlLock);
  running = false;
  KeepSlotAs(feed::kSlotPaused);
  thread.Wake();
}

void DeviceStream::SetClock(IReferenceClock* newClock) {
  SectionLock lock(&controlLock);
  // The new reference is taken before the old one is dropped, so setting the same clock again
  // cannot release its last reference in between.
  if (newClock != nullptr) newClock->AddRef();
  if (clock != nullptr) clock->Release();
  clock = newClock;
}

void DeviceStream::JoinThread() {
  // A stop made on the thread itself (from inside a downstream call) cannot wait
  // for it: the next caller on another thread joins it.
  if (thread.OnThread()) return;
  thread.Join();
}

void DeviceStream::ReadCounts(WavSourceDeviceCounts* out) {
  // The whole record is copied under the lock, so the counts belong to one moment.
  SectionLock lock(&controlLock);
  *out = counts;
}

void DeviceStream::ReadConversionCounts(WavSourceDeviceConversionCounts* out) {
  SectionLock lock(&controlLock);
  *out = conversionCounts;
}

// Media types ----------------------------------------------------------------

feed::FeedFormat DeviceStream::FeedFormatOrDefault() {
  feed::FeedFormat feedFormat;
  if (!device->FeedFormatNow(&feedFormat)) feedFormat = feed::DefaultFormat();
  return feedFormat;
}

int DeviceStream::CurrentOffer(feed::FeedFormat (&offered)[kMaxOffers]) {
  {
    SectionLock lock(&controlLock);
    if (chosen) {
      offered[0] = chosenFormat;
      return 1;
    }
  }
  return OfferedFormats(FeedFormatOrDefault(), offered);
}

HRESULT DeviceStream::AcceptsType(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  feed::FeedFormat format;
  if (!FeedFormatOf(*type, &format)) return E_FAIL;
  feed::FeedFormat offered[kMaxOffers];
  const int count = CurrentOffer(offered);
  for (int i = 0; i < count; ++i) {
    if (feed::SameFormat(format, offered[i])) return S_OK;
  }
  // Unless a format was chosen, any output format: the device converts into it.
  SectionLock lock(&controlLock);
  return !chosen && IsOutputFormat(format) ? S_OK : E_FAIL;
}

HRESULT DeviceStream::OfferedType(LONG position, MediaType* type) {
  if (position < 0) return E_INVALIDARG;
  feed::FeedFormat offered[kMaxOffers];
  if (position >= CurrentOffer(offered)) return VFW_S_NO_MORE_ITEMS;
  MediaType made;
  RETURN_IF_FAILED(MediaTypeOf(offered[position], &made));
  SwapMediaTypeRecords(type, &made);
  return S_OK;
}

HRESULT DeviceStream::GetCurrentMediaType(AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  feed::FeedFormat offered[kMaxOffers];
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
    // Zero means that no suggestion was made, and the default stays.
    if (suggestedBuffers > 0) buffers = suggestedBuffers;
    if (suggestedBytes > 0) bytes = static_cast<uint32_t>(suggestedBytes);
  }
  // Rounded down to whole frames, then kept within 1 ms and 1 s. For 16-bit stereo at 44100 Hz the
  // default is 176400 / 100 = 1764 bytes, or 441 frames of 4 bytes; the limits are 44 and 44100
  // frames.
  uint32_t frames = bytes / format.blockAlign;
  const uint32_t shortest = format.rate / kShortestPerSecond;
  if (frames < shortest) frames = shortest;
  if (frames > format.rate) frames = format.rate;
  request->cBuffers = buffers;
  request->cbBuffer = static_cast<LONG>(frames * format.blockAlign);
  // An alignment already requested is kept; 1 asks for none in particular.
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES granted{};
  RETURN_IF_FAILED(allocator->SetProperties(request, &granted));
  // Fewer buffers than requested will do, down to one, but a smaller buffer will not: bufferFrames
  // below records the requested size.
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
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx)) {
    return VFW_E_INVALIDMEDIATYPE;
  }
  feed::FormatFields fields;
  if (!feed::ReadFormatFields(type->pbFormat, type->cbFormat, &fields)) {
    return VFW_E_INVALIDMEDIATYPE;
  }
  // An offered format (the feed's own may lie outside the output formats), else the
  // output format of the fields asked for.
  feed::FeedFormat format;
  bool found = false;
  {
    SectionLock lock(&controlLock);
    chosen = false;
  }
  feed::FeedFormat offered[kMaxOffers];
  const int count = CurrentOffer(offered);
  for (int i = 0; i < count && !found; ++i) {
    const feed::FeedFormat& o = offered[i];
    found = o.kind == fields.kind && o.bits == fields.bits && o.rate == fields.rate &&
            o.channels == fields.channels;
    if (found) format = o;
  }
  if (!found && !ChosenOutputFormat(type->pbFormat, type->cbFormat, &format)) {
    return VFW_E_INVALIDMEDIATYPE;
  }
  if (connectedPin != nullptr) {
    // Connected, the pin streams its connection type and no other.
    feed::FeedFormat connected;
    return FeedFormatOf(connectionType, &connected) && feed::SameFormat(format, connected)
               ? S_OK
               : VFW_E_ALREADY_CONNECTED;
  }
  SectionLock lock(&controlLock);
  chosen = true;
  chosenFormat = format;
  return S_OK;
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
  // The needed size has already been reported, so a caller with too small a buffer still learns
  // it.
  if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

STDMETHODIMP DeviceStream::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // Only reading is announced, in keeping with Set, which is not implemented.
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// IAMStreamConfig ----------------------------------------------------------------

STDMETHODIMP DeviceStream::SetFormat(AM_MEDIA_TYPE* type) {
  // The cast selects the const overload, which does the work; without it this method would call
  // itself without end.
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
  feed::FeedFormat offered[kMaxOffers];
  CurrentOffer(offered);
  return NewMediaTypeOf(offered[0], type);
}

STDMETHODIMP DeviceStream::GetNumberOfCapabilities(int* count, int* size) {
  RETURN_HR_IF_NULL(E_POINTER, count);
  RETURN_HR_IF_NULL(E_POINTER, size);
  CapsEntry entries[kMaxCapsEntries];
  *count = CapsEntries(FeedFormatOrDefault(), entries);
  *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP DeviceStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  RETURN_HR_IF_NULL(E_POINTER, caps);
  *type = nullptr;
  if (index < 0) return E_INVALIDARG;
  CapsEntry entries[kMaxCapsEntries];
  if (index >= CapsEntries(FeedFormatOrDefault(), entries)) return S_FALSE;
  AUDIO_STREAM_CONFIG_CAPS audio{};
  FillAudioCaps(entries[index], &audio);
  // The caller's block need not be aligned.
  std::memcpy(caps, &audio, sizeof audio);
  return NewMediaTypeOf(entries[index].format, type);
}

// IAMBufferNegotiation -------------------------------------------------------

STDMETHODIMP DeviceStream::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
  RETURN_HR_IF_NULL(E_POINTER, properties);
  SectionLock state(stateLock);
  // Suggestions are read by SizeBuffers while a connection is made, so one arriving later could no
  // longer take effect.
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
  // There is no allocator to ask before a connection has settled on one.
  RETURN_HR_IF_NULL(VFW_E_NO_ALLOCATOR, allocator);
  return allocator->GetProperties(properties);
}

// IAMLatency, IAMPushSource ----------------------------------------------------

STDMETHODIMP DeviceStream::GetLatency(REFERENCE_TIME* latency) {
  RETURN_HR_IF_NULL(E_POINTER, latency);
  // One buffer (the connection's, else the default), the latency target, and what
  // the conversion of the feed's format into the connection's holds back.
  REFERENCE_TIME buffer = 10000000 / kDefaultBuffersPerSecond;
  REFERENCE_TIME conversion = 0;
  feed::FeedFormat format;
  bool connected = false;
  {
    SectionLock state(stateLock);
    SectionLock lock(&controlLock);
    connected = connectedPin != nullptr && FeedFormatOf(connectionType, &format);
    if (connected && bufferFrames != 0) {
      buffer = ByteTime(static_cast<ULONGLONG>(bufferFrames) * format.blockAlign, format.byteRate);
    }
  }
  if (connected) conversion = ConvertPipeline::LatencyOf(FeedFormatOrDefault(), format);
  *latency = buffer + feed::kLatencyTarget + conversion;
  return S_OK;
}

STDMETHODIMP DeviceStream::GetPushSourceFlags(ULONG* flags) {
  RETURN_HR_IF_NULL(E_POINTER, flags);
  // A live source stamping in stream time by the graph's clock.
  *flags = 0;
  return S_OK;
}

STDMETHODIMP DeviceStream::SetPushSourceFlags(ULONG flags) {
  // The only value accepted is the one GetPushSourceFlags reports.
  return flags == 0 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP DeviceStream::SetStreamOffset(REFERENCE_TIME offset) {
  SectionLock lock(&controlLock);
  // Stored as given. The lock keeps a reader in a 32-bit process from seeing half of a 64-bit
  // value.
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
  // Shares controlLock with the getter for the same reason as the stream offset.
  SectionLock lock(&controlLock);
  maxStreamOffset = offset;
  return S_OK;
}
