// The base of every filter: state machine over the connected pins, clock, graph
// membership and name, class ID, pin lookup, and self-registration through
// IAMovieSetup. It reaches pins only through PinCount and PinAt.
#pragma once

#include "base/unknown_base.h"
#include "filter/filter_setup_data.h"

class PinBase;

class FilterBase : public IBaseFilter, public IAMovieSetup, public UnknownBase {
 public:
  WS_FORWARD_UNKNOWN_TO_OWNER

  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;
  ~FilterBase() override;
  // The clock's time minus runStart.
  virtual HRESULT CurrentStreamTime(REFERENCE_TIME* time);
  virtual LONG PinSetVersion();
  virtual LONG PinCount() = 0;
  // The pin at a 0-based index, or null; no reference is added.
  virtual PinBase* PinAt(LONG index) = 0;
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

  // Read by pins, which refuse connection changes outside State_Stopped.
  FILTER_STATE State() const { return state; }
  CRITICAL_SECTION* StateLock() const { return stateLock; }
  IBaseFilter* AsBaseFilter() { return static_cast<IBaseFilter*>(this); }

 protected:
  FilterBase(IUnknown* outer, CRITICAL_SECTION* stateLock, REFCLSID classId);

  FILTER_STATE state = State_Stopped;
  IReferenceClock* clock = nullptr;
  REFERENCE_TIME runStart = 0;
  const CLSID classId;
  CRITICAL_SECTION* const stateLock;
  WCHAR* filterName = nullptr;
  IFilterGraph* graph = nullptr;
  LONG pinSetVersion = 1;
};
