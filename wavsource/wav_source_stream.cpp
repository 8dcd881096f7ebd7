#include "wavsource/wav_source_stream.h"

#include <cstring>

#include "base/section_lock.h"
#include "filter/source_filter_base.h"
#include "pin/sample_stamp.h"
#include "wavsource/wave_format.h"

WavSourceStream::WavSourceStream(HRESULT* result, SourceFilterBase* filter, const WCHAR* name)
    : SourceStreamBase(result, filter, name) {
  InitializeCriticalSection(&pushLock);
}

WavSourceStream::~WavSourceStream() {
  // Wait out a push still inside the lock before it goes away.
  EnterCriticalSection(&pushLock);
  LeaveCriticalSection(&pushLock);
  DeleteCriticalSection(&pushLock);
}

template <typename Change>
HRESULT WavSourceStream::ChangeConnection(Change change) {
  {
    SectionLock state(stateLock);
    // Outside State_Stopped the base refuses at once; a push may then be waiting
    // for a buffer, so its lock is not taken.
    if (filter->State() != State_Stopped) return change();
  }
  // Stopped: the allocator is decommitted, so a push still in its lock is only
  // finishing a delivery. The state may change while it is waited for; the base
  // checks it again under both locks.
  SectionLock push(&pushLock);
  SectionLock state(stateLock);
  IPin* const before = connectedPin;
  const HRESULT hr = change();
  if (connectedPin != before) ++connectionChanges;
  return hr;
}

STDMETHODIMP WavSourceStream::Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  return ChangeConnection([&] { return PinBase::Connect(receivingPin, type); });
}

STDMETHODIMP WavSourceStream::ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) {
  return ChangeConnection([&] { return PinBase::ReceiveConnection(connectingPin, type); });
}

STDMETHODIMP WavSourceStream::Disconnect() {
  return ChangeConnection([&] { return PinBase::Disconnect(); });
}

HRESULT WavSourceStream::Deactivate() {
  // Decommit first: a push waiting for a buffer wakes and fails, and later pushes
  // fail at once until the next commit. Then count the stop, which the next push
  // sees and starts again at 0. pushLock is not taken: it may be held by the push
  // whose downstream Receive is making this stop.
  const HRESULT hr = OutputPinBase::Deactivate();
  ++stops;
  return hr;
}

HRESULT WavSourceStream::StartRunning(REFERENCE_TIME) {
  Activate();
  return S_OK;
}

HRESULT WavSourceStream::AcceptsType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_FAIL;
  return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

// ApplyType, FinishConnect and ReleasePeer run inside a connection change, which
// holds both locks.
HRESULT WavSourceStream::ApplyType(const AM_MEDIA_TYPE* type) {
  // The format is moved aside, not copied, and moved back by ReleasePeer: keeping
  // and restoring it must not depend on an allocation that could fail.
  if (!attemptInProgress) {
    SwapMediaTypeRecords(&formatBeforeAttempt, &connectionType);
    attemptInProgress = true;
  }
  const HRESULT hr = PinBase::ApplyType(type);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT WavSourceStream::FinishConnect(IPin* peer) {
  const HRESULT hr = OutputPinBase::FinishConnect(peer);
  if (hr == S_OK) {
    attemptInProgress = false;
    ReleaseMediaTypeRecord(&formatBeforeAttempt);
  }
  return hr;
}

HRESULT WavSourceStream::ReleasePeer() {
  // Every failed attempt ends here; a disconnection after a connection finds no
  // attempt in progress and keeps the agreed type.
  if (attemptInProgress) {
    SwapMediaTypeRecords(&connectionType, &formatBeforeAttempt);
    ReleaseMediaTypeRecord(&formatBeforeAttempt);
    attemptInProgress = false;
  }
  return OutputPinBase::ReleasePeer();
}

HRESULT WavSourceStream::SetFormat(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // A copy without the format block it should have would be a format the pin
  // cannot stream: the failure is reported and the current format stays.
  MediaType copy;
  const HRESULT copied = CopyMediaTypeRecordChecked(&copy, type);
  if (FAILED(copied)) return copied;
  for (;;) {
    // A connected pin is asked first, as a downstream pin must agree to a change
    // of type while connected; its refusal keeps the current format.
    LONG changes = 0;
    IPin* const peer = PeerToAsk(&changes);
    if (peer != nullptr) {
      const HRESULT hr = peer->QueryAccept(&copy);
      peer->Release();
      if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    SectionLock push(&pushLock);
    SectionLock state(stateLock);
    if (changes == connectionChanges) {
      SwapMediaTypeRecords(&connectionType, &copy);
      return S_OK;
    }
    // The pin was connected or disconnected while the peer was asked.
  }
}

IPin* WavSourceStream::PeerToAsk(LONG* changes) {
  SectionLock state(stateLock);
  *changes = connectionChanges;
  if (connectedPin != nullptr) connectedPin->AddRef();
  return connectedPin;
}

HRESULT WavSourceStream::GetCurrentMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  SectionLock state(stateLock);
  // A copy without the format block would be offered as a wave type without a
  // format: the pin reports the failure instead.
  return CopyMediaTypeRecordChecked(type, &connectionType);
}

HRESULT WavSourceStream::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  SectionLock state(stateLock);
  WaveTiming timing;
  if (!ReadWaveTiming(connectionType, &timing)) return E_FAIL;
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(timing.avgBytesPerSec);
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = allocator->SetProperties(request, &granted);
  if (FAILED(hr)) return hr;
  return granted.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT WavSourceStream::DeliverBlocks(const BYTE* data, LONG blockCount) {
  SectionLock push(&pushLock);
  if (data == nullptr) return SendEndOfStream();

  // The first push after a stop starts the timeline again at 0.
  const LONG stopsBefore = stops;
  if (stopsBefore != timelineStops) {
    timeline.Restart();
    timelineStops = stopsBefore;
  }
  IMediaSample* sample = nullptr;
  // A stop while the buffer was awaited may have handed out a buffer of the next
  // run, which the old timeline must not stamp: the push fails like one that was
  // waiting when the allocator was decommitted.
  if (AcquireSample(&sample, nullptr, nullptr, 0) != S_OK || sample == nullptr ||
      stops != stopsBefore) {
    if (sample != nullptr) sample->Release();
    return E_FAIL;
  }

  BYTE* buffer = nullptr;
  WaveTiming timing;
  LONGLONG bytes = 0;
  bool fits = sample->GetPointer(&buffer) == S_OK && buffer != nullptr;
  const LONG size = fits ? sample->GetSize() : 0;
  fits = fits && size > 0 && ReadWaveTiming(connectionType, &timing);
  if (fits) {
    // 64-bit, so a huge block count cannot wrap into a small positive size.
    bytes = static_cast<LONGLONG>(blockCount) * timing.blockAlign;
    fits = bytes >= 0 && bytes <= size;
  }
  if (!fits) {
    sample->Release();
    return E_FAIL;
  }

  // The time moves on even when delivery fails: the audio was the host's to give.
  // After a stop made during the delivery the next push starts again at 0 anyway.
  const REFERENCE_TIME start = timeline.Next();
  const REFERENCE_TIME stop =
      timeline.Advance(static_cast<ULONGLONG>(bytes), timing.avgBytesPerSec);
  const LONG length = static_cast<LONG>(bytes);
  // A timeline that starts again at 0 after a stop begins with a discontinuity.
  StampSample(sample, length, start, stop, &connectionType, start == 0 ? TRUE : FALSE);
  std::memcpy(buffer, data, static_cast<size_t>(length));

  const HRESULT hr = SendSample(sample);
  sample->Release();
  return hr;
}
