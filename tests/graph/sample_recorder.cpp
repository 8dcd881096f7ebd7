/*
 * Copies what each delivered sample carries into a ReceivedSample and appends it to a list guarded
 * by a mutex. SampleCB fills the list on the delivering thread, while a test waits in WaitForCount
 * and collects with Take.
 */
#include "sample_recorder.h"

#include <utility>

#include "graph_objects.h"

STDMETHODIMP SampleRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) SampleRecorder::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) SampleRecorder::Release() { return --references_; }

STDMETHODIMP SampleRecorder::SampleCB(double, IMediaSample* sample) {
  ReceivedSample got;
  got.timeResult = sample->GetTime(&got.start, &got.stop);
  got.mediaTimeResult = sample->GetMediaTime(&got.mediaStart, &got.mediaStop);
  got.discontinuity = sample->IsDiscontinuity();
  got.syncPoint = sample->IsSyncPoint();
  got.preroll = sample->IsPreroll();
  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE means the sample brings no type change, and carriesType then stays false.
  if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
    got.carriesType = true;
    got.majortype = type->majortype;
    got.subtype = type->subtype;
    got.formattype = type->formattype;
    if (type->pbFormat != nullptr) {
      got.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    }
    // The caller owns the returned type, so its fields and format block are copied before it is
    // freed.
    FreeMediaType(type);
  }
  BYTE* buffer = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (sample->GetPointer(&buffer) == S_OK && buffer != nullptr && length > 0) {
    got.bytes.assign(buffer, buffer + length);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    samples_.push_back(std::move(got));
  }
  // Notified after the lock is dropped, so a woken waiter need not block on it.
  recorded_.notify_all();
  return S_OK;
}

STDMETHODIMP SampleRecorder::BufferCB(double, BYTE*, LONG) { return E_NOTIMPL; }

std::vector<ReceivedSample> SampleRecorder::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::exchange(samples_, {});
}

bool SampleRecorder::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate is tested before waiting, so samples already recorded count; a timeout gives
  // false.
  return recorded_.wait_for(hold, timeout, [&] { return samples_.size() >= count; });
}
