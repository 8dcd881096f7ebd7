// The push audio source filter: one output pin fed by the host through
// IWavSourcePush, persistence of its version header, and the filter framework's
// state machine, clock and graph membership.
#pragma once

#include "filter/source_filter_base.h"
#include "persist/stream_persistence.h"

class WavSourceFilter : public IWavSourcePush, public StreamPersistence, public SourceFilterBase {
 public:
  // A constructed object even when result holds a failure: the caller releases it.
  WavSourceFilter(IUnknown* outer, HRESULT* result);

  WS_FORWARD_UNKNOWN_TO_OWNER
  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;

  // IWavSourcePush
  STDMETHODIMP Push(const BYTE* data, LONG blockCount) override;
  STDMETHODIMP SetFormat(const AM_MEDIA_TYPE* type) override;

  // IMediaFilter: the base's state, with VFW_S_CANT_CUE while paused.
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;

  // IPersist, for IBaseFilter and IPersistStream alike.
  STDMETHODIMP GetClassID(CLSID* classId) override;
  LONG PayloadSizeMax() override;

 protected:
  ~WavSourceFilter() override;
};

// The creation function of the module's table row.
UnknownBase* CreateWavSourceFilter(IUnknown* outer, HRESULT* result);
