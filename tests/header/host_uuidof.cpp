// A C++ host asking for the interface by __uuidof(IWavSourcePush).
#include "wav_source_push.h"

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  const HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  return (*filter)->QueryInterface(__uuidof(IWavSourcePush), reinterpret_cast<void**>(push));
}
