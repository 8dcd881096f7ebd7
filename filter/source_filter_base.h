// A filter that owns its pins, in a growable array, and the filter's state lock.
// Pins join the array from their constructors and leave it from their destructors.
//
// Locks: the pin set changes only while the filter is built (AppendPin, under the
// state lock) and destroyed (DropPin, when nothing else can reach the filter).
// In between it is fixed, so PinIndexOf, and a derived filter reading the array,
// take no lock; PinCount and PinAt take the state lock all the same.
#pragma once

#include "filter/filter_base.h"

class SourceFilterBase : public FilterBase {
 public:
  LONG PinCount() override;
  FilterPin* PinAt(LONG index) override;

  // Under the state lock; E_OUTOFMEMORY leaves everything as it was.
  HRESULT AppendPin(FilterPin* pin);
  // S_FALSE when the pin is not in the array.
  HRESULT DropPin(FilterPin* pin);
  // The index of the pin whose IPin this is, or -1.
  LONG PinIndexOf(IPin* pin);

 protected:
  SourceFilterBase(IUnknown* outer, REFCLSID classId);
  ~SourceFilterBase() override;
  // Deletes a pin whose construction failed, so that it never joined the array.
  static void DeletePin(FilterPin* pin) { delete pin; }

  // State lock while the filter is built; fixed after construction.
  LONG pinCount = 0;
  // Exactly pinCount entries. A derived filter may install an array of its own
  // before its first pin joins; AppendPin then copies and frees it. Guarded as
  // pinCount.
  FilterPin** pins = nullptr;
  // The state lock itself; fixed after construction.
  CRITICAL_SECTION stateSection;
};
