// A C++ host naming the GUIDs: compiled as C++14, as C++17, and included first and
// alone under WIN32_LEAN_AND_MEAN, UNICODE and NOMINMAX.
#include "wav_source_push.h"

#include "host_body.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  const HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  return (*filter)->QueryInterface(IID_IWavSourcePush, reinterpret_cast<void**>(push));
}
