// The table of creatable classes. The module's table holds one row per class;
// every routine of the module walks it in array order.
#pragma once

#include "base/unknown_base.h"

struct FilterSetupData;

struct FactoryTemplate {
  const WCHAR* name;
  const CLSID* classId;
  // Creates one object and returns its non-delegating unknown, or null. May store
  // a failure through result; leaves it untouched on success.
  UnknownBase* (*create)(IUnknown* outer, HRESULT* result);
  // Called with TRUE at process attach and FALSE at detach; may be null.
  void (*initRoutine)(BOOL loading, const CLSID* classId);
  // Registration with the filter mapper; rows without it are not registered there.
  const FilterSetupData* setupData;
};

// The module's table, defined by the classes it serves.
extern const FactoryTemplate Templates[];
extern const int TemplateCount;
