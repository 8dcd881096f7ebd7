// A C++ host holding the interfaces in WRL's ComPtr and converting with As.
#include "wav_source_push.h"

#include <wrl/client.h>

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  Microsoft::WRL::ComPtr<IBaseFilter> source;
  HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(source.GetAddressOf()));
  if (FAILED(hr)) return hr;
  Microsoft::WRL::ComPtr<IWavSourcePush> pusher;
  hr = source.As(&pusher);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  *push = pusher.Detach();
  return S_OK;
}
