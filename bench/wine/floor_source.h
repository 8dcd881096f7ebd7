// FloorSource: the least a push audio source can do per sample, as a filter of the
// bench's own. It connects its one output pin like any source (the downstream pin's
// ReceiveConnection, then the platform's memory allocator with one buffer of one
// second of audio, announced with NotifyAllocator), commits the allocator when the
// graph leaves State_Stopped, and answers IWavSourcePush so the bench drives it
// exactly as it drives the real filter. A push takes a buffer, times the sample
// and stamps it as the pin does (StreamTimeline and StampSample are the pin's
// own), copies the bytes, delivers the sample and releases it: nothing a source
// could leave out.
#pragma once

#include <atomic>

#include "pin/stream_timeline.h"
#include "platform.h"

class FloorSource final : public IBaseFilter, public IWavSourcePush {
 public:
  // A new source with one reference, held by the caller.
  static FloorSource* Create();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IPersist
  STDMETHODIMP GetClassID(CLSID* id) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;
  // IWavSourcePush
  STDMETHODIMP Push(const BYTE* data, LONG blockCount) override;
  STDMETHODIMP SetFormat(const AM_MEDIA_TYPE* type) override;

  // What the allocator granted at connection (all zero before).
  ALLOCATOR_PROPERTIES Granted() const { return granted_; }

 private:
  class OutputPin;
  class PinEnumerator;

  FloorSource();
  ~FloorSource();
  FloorSource(const FloorSource&) = delete;
  FloorSource& operator=(const FloorSource&) = delete;

  // The pin's side of IPin::Connect, under the filter's lock.
  HRESULT ConnectTo(IPin* receiver);
  void ReleasePeer();

  std::atomic<ULONG> refs_{1};
  CRITICAL_SECTION lock_;
  OutputPin* pin_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
  WCHAR name_[MAX_FILTER_NAME] = {};

  // The format, kept with the record that points at it.
  WAVEFORMATEX wave_ = {};
  AM_MEDIA_TYPE type_ = {};

  IPin* peer_ = nullptr;
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  ALLOCATOR_PROPERTIES granted_ = {};
  // Times as the pin keeps them: exact from the bytes delivered since the start.
  StreamTimeline timeline_;
};
