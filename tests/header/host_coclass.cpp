// A C++ host naming the filter's class by __uuidof(WavSourceFilter).
#include "wav_source_push.h"

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  const HRESULT hr = CoCreateInstance(__uuidof(WavSourceFilter), nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  return (*filter)->QueryInterface(IID_IWavSourcePush, reinterpret_cast<void**>(push));
}
