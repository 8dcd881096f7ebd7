/*
 * Gives the other unit this unit's GUID addresses to compare, and makes the interface query from
 * here.
 */
#include "host_two_units.h"

const GUID* OtherUnitInterfaceId() { return &IID_IWavSourcePush; }
const GUID* OtherUnitClassId() { return &CLSID_WavSourceFilter; }

HRESULT OtherUnitQueryPush(IBaseFilter* filter, IWavSourcePush** push) {
  return filter->QueryInterface(IID_IWavSourcePush, reinterpret_cast<void**>(push));
}
