/*
 * SampleCB counts each sample, asks expected_ for the times its bytes should carry, and hands the
 * first broken rule to Fault, which keeps only one text. lastStop_, expected_ and newTimeline_
 * carry over between calls, so samples must arrive in stream order. NewTimeline makes the next
 * call restart the expected times.
 */
#include "timeline_callback.h"

#include <cstdio>

STDMETHODIMP TimelineCallback::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP TimelineCallback::SampleCB(double, IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  const LONG bytes = sample->GetActualDataLength();
  // S_FALSE, the answer for no discontinuity, is also a success code, so only a comparison with
  // S_OK tells the two apart.
  const bool discontinuity = sample->IsDiscontinuity() == S_OK;
  const bool first = newTimeline_;
  newTimeline_ = false;
  ++samples_;
  bytes_ += bytes;
  if (first) {
    ++timelines_;
    expected_.Restart();
  }
  const REFERENCE_TIME expectedStart = expected_.Next();
  const REFERENCE_TIME expectedStop = expected_.Add(static_cast<uint64_t>(bytes), rate_);
  // A sample with a start but no stop gives another success code, so SUCCEEDED would let it
  // through.
  if (timed != S_OK) {
    Fault("has no times", start, stop, bytes);
  } else if (first && (start != 0 || !discontinuity)) {
    Fault("begins a timeline elsewhere than at 0 with a discontinuity", start, stop, bytes);
  } else if (!first && (start != lastStop_ || discontinuity)) {
    Fault("does not continue the timeline", start, stop, bytes);
  } else if (start != expectedStart || stop != expectedStop) {
    Fault("is not stamped with the exact times of its bytes", start, stop, bytes);
  }
  // Set last, because the continuity check and the text in Fault both need the previous sample's
  // stop.
  lastStop_ = stop;
  return S_OK;
}

void TimelineCallback::Fault(const char* what, REFERENCE_TIME start, REFERENCE_TIME stop,
                             LONG bytes) {
  if (!fault_.empty()) return;
  char text[256];
  // samples_ already includes this sample, so the first one is reported as sample 0.
  std::snprintf(
      text, sizeof text, "sample %lld (%ld bytes, %lld..%lld, the last stopped at %lld) %s",
      static_cast<long long>(samples_ - 1), static_cast<long>(bytes), static_cast<long long>(start),
      static_cast<long long>(stop), static_cast<long long>(lastStop_), what);
  fault_ = text;
}
