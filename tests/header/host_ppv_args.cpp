// A C++ host letting IID_PPV_ARGS name the interfaces from the pointer types.
#include "wav_source_push.h"

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  const HRESULT hr =
      CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter));
  if (FAILED(hr)) return hr;
  return (*filter)->QueryInterface(IID_PPV_ARGS(push));
}
