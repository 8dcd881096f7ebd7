// The base of every filter: state machine over the connected pins, clock, graph
// membership and name, class ID, pin lookup, and self-registration through
// IAMovieSetup. It reaches pins only through PinCount and PinAt.
//
// Locks: the state lock (stateLock, owned by the derived filter) guards every
// member that changes; Stop, Pause, Run, SetSyncSource, GetSyncSource,
// JoinFilterGraph, QueryFilterInfo and CurrentStreamTime hold it for their whole
// body, including every call into a pin. GetState takes no lock: state is atomic,
// written under the lock and read without it. What is fixed after construction is
// read without a lock.
#pragma once

#include <atomic>

#include "base/unknown_base.h"
#include "filter/filter_pin.h"
#include "filter/filter_setup_data.h"

class FilterBase : public IBaseFilter, public IAMovieSetup, public UnknownBase {
 public:
  WS_FORWARD_UNKNOWN_TO_OWNER

  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;
  // The clock's time minus runStart.
  virtual HRESULT CurrentStreamTime(REFERENCE_TIME* time);
  virtual LONG PinSetVersion();
  virtual LONG PinCount() = 0;
  // The pin at a 0-based index, or null; no reference is added.
  virtual FilterPin* PinAt(LONG index) = 0;
  virtual const FilterSetupData* SetupData();

  // IPersist
  STDMETHODIMP GetClassID(CLSID* classId) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;
  // IAMovieSetup
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // Read by pins, which refuse connection changes outside State_Stopped; under the
  // state lock the answer holds until the lock is left.
  FILTER_STATE State() const { return state; }
  CRITICAL_SECTION* StateLock() const { return stateLock; }
  IBaseFilter* AsBaseFilter() { return static_cast<IBaseFilter*>(this); }
  // Tells the graph of an event (EC_ERRORABORT, ...), from any thread, the
  // streaming threads' included: the graph's answer, or S_FALSE when the filter is
  // in no graph that takes events.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

 protected:
  FilterBase(IUnknown* outer, CRITICAL_SECTION* stateLock, REFCLSID classId);
  ~FilterBase() override;

  // GetState for a live source: VFW_S_CANT_CUE while paused, since a live source
  // has no sample to cue. Without it the graph would wait for one before it
  // reports the pause or the run complete.
  HRESULT LiveSourceState(DWORD timeout, FILTER_STATE* state);

  // Atomic: written by Stop, Pause and Run under the state lock, read by GetState
  // without it.
  std::atomic<FILTER_STATE> state{State_Stopped};
  // State lock; one counted reference while set.
  IReferenceClock* clock = nullptr;
  // State lock.
  REFERENCE_TIME runStart = 0;
  // Fixed after construction.
  const CLSID classId;
  // Fixed after construction: the derived filter's lock, which it deletes.
  CRITICAL_SECTION* const stateLock;
  // State lock; a heap copy the filter owns, null without a name.
  WCHAR* filterName = nullptr;
  // State lock; no reference: the graph owns the filter.
  IFilterGraph* graph = nullptr;
  // The graph's event sink, or null: written by JoinFilterGraph under the state
  // lock, read without it by NotifyEvent. No reference either; a graph stops the
  // filter (whose Stop joins its threads) before it lets it go.
  std::atomic<IMediaEventSink*> eventSink{nullptr};
  // Fixed after construction (nothing in the framework changes it), so pin
  // enumerators read it without a lock.
  LONG pinSetVersion = 1;
};

static_assert(sizeof(std::atomic<FILTER_STATE>) == 4 &&
                  std::atomic<FILTER_STATE>::is_always_lock_free,
              "the filter state is one lock-free 32-bit value");
