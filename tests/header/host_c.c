/* A C host: calls through lpVtbl and the COBJMACROS macros, GUIDs by address. */
#define COBJMACROS
#include "wav_source_push.h"

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  IBaseFilter* back = NULL;
  ULONG added;
  HRESULT hr = CoCreateInstance(&CLSID_WavSourceFilter, NULL, CLSCTX_INPROC_SERVER,
                                &IID_IBaseFilter, (void**)filter);
  if (FAILED(hr)) return hr;
  hr = (*filter)->lpVtbl->QueryInterface(*filter, &IID_IWavSourcePush, (void**)push);
  if (FAILED(hr)) return hr;
  /* The IUnknown slots of the vtable: back to the same filter, counts that pair. */
  hr = IWavSourcePush_QueryInterface(*push, &IID_IBaseFilter, (void**)&back);
  if (FAILED(hr)) return hr;
  IBaseFilter_Release(back);
  if (back != *filter) return E_NOINTERFACE;
  added = IWavSourcePush_AddRef(*push);
  return IWavSourcePush_Release(*push) + 1 == added ? S_OK : E_FAIL;
}
