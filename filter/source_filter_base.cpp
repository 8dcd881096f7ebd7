// SourceFilterBase: the filter's pin array and its state lock.
#include "filter/source_filter_base.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"

SourceFilterBase::SourceFilterBase(IUnknown* outer, REFCLSID classId)
    : FilterBase(outer, &stateSection, classId) {
  InitializeCriticalSection(&stateSection);
}

SourceFilterBase::~SourceFilterBase() {
  // Last pin first; each pin's destructor takes it out of the array.
  while (pinCount != 0) {
    const LONG before = pinCount;
    DeletePin(pins[before - 1]);
    // A pin that did not leave is dropped here, so the loop always ends.
    if (pinCount == before) --pinCount;
  }
  delete[] pins;
  pins = nullptr;
  DeleteCriticalSection(&stateSection);
}

LONG SourceFilterBase::PinCount() {
  SectionLock lock(&stateSection);
  return pinCount;
}

FilterPin* SourceFilterBase::PinAt(LONG index) {
  SectionLock lock(&stateSection);
  if (index < 0 || index >= pinCount) return nullptr;
  return pins[index];
}

HRESULT SourceFilterBase::AppendPin(FilterPin* pin) {
  SectionLock lock(&stateSection);
  // Exactly one more entry each time: pins join only while the filter is built.
  FilterPin** grown = new (std::nothrow) FilterPin*[pinCount + 1];
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, grown);
  for (LONG i = 0; i < pinCount; ++i) grown[i] = pins[i];
  grown[pinCount] = pin;
  delete[] pins;
  pins = grown;
  ++pinCount;
  return S_OK;
}

HRESULT SourceFilterBase::DropPin(FilterPin* pin) {
  // No lock: pins leave only as the filter's destructor deletes them, when
  // nothing else can reach the filter.
  LONG index = 0;
  while (index < pinCount && pins[index] != pin) ++index;
  if (index == pinCount) return S_FALSE;
  if (pinCount == 1) {
    delete[] pins;
    pins = nullptr;
  } else {
    for (LONG i = index + 1; i < pinCount; ++i) pins[i - 1] = pins[i];
  }
  --pinCount;
  return S_OK;
}

LONG SourceFilterBase::PinIndexOf(IPin* pin) {
  // No lock: the pin set is fixed once the filter is built.
  for (LONG i = 0; i < pinCount; ++i) {
    if (pins[i]->AsPin() == pin) return i;
  }
  return -1;
}
