// A Sample Grabber callback that checks the timeline of a long stream as it
// arrives, keeping only counts and the first fault, so that hours of samples cost
// no memory: each timeline starts at 0 with a discontinuity, each sample starts
// where the one before stopped, at the exact time of its first byte, and stops at
// the exact time of the byte after its last.
#pragma once

#include <string>

#include "exact_time.h"
#include "platform.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

class TimelineCallback : public ISampleGrabberCB {
 public:
  explicit TimelineCallback(DWORD avgBytesPerSec) : rate_(avgBytesPerSec) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override { return --references_; }
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // The next sample begins a timeline of its own: the graph was stopped.
  void NewTimeline() { newTimeline_ = true; }

  // "" while every sample kept the rules; else what the first one that broke
  // them did. Read once the pushing thread is done.
  const std::string& FirstFault() const { return fault_; }
  LONGLONG Samples() const { return samples_; }
  LONGLONG Bytes() const { return bytes_; }
  LONGLONG Timelines() const { return timelines_; }
  ULONG References() const { return references_; }

 private:
  void Fault(const char* what, REFERENCE_TIME start, REFERENCE_TIME stop, LONG bytes);

  const DWORD rate_;
  ExactTimeline expected_;
  ULONG references_ = 0;
  bool newTimeline_ = true;
  REFERENCE_TIME lastStop_ = 0;
  LONGLONG samples_ = 0;
  LONGLONG bytes_ = 0;
  LONGLONG timelines_ = 0;
  std::string fault_;
};
