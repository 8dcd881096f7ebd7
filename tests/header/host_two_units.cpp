// A C++ host of two translation units that both include the header and use its
// GUIDs: they link (one selectany definition each) and name the same objects.
#include "wav_source_push.h"

#include <cstdio>

#include "host_body.h"
#include "host_two_units.h"

HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push) {
  if (OtherUnitInterfaceId() != &IID_IWavSourcePush ||
      OtherUnitClassId() != &CLSID_WavSourceFilter) {
    std::fprintf(stderr, "header host: the two units hold copies of the GUIDs of their own\n");
    return E_FAIL;
  }
  const HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  return OtherUnitQueryPush(*filter, push);
}
