// How a filter describes itself to the platform's filter mapper.
#pragma once

#include "platform.h"

struct FilterSetupData {
  const CLSID* classId;
  const WCHAR* name;
  DWORD merit;
  ULONG pinCount;
  // In the platform's layout: the IFilterMapper2 path hands the array on unchanged.
  const REGFILTERPINS* pins;
  // The filter category, through IFilterMapper2; null for the mapper's default.
  // IFilterMapper knows only that one.
  const CLSID* category = nullptr;
};

// Registers (or only unregisters) one filter through IFilterMapper2 or IFilterMapper.
// Null setup data gives S_FALSE; "not registered" (0x80070002) counts as success.
HRESULT RegisterWithFilterMapper2(const FilterSetupData* setup, IFilterMapper2* mapper,
                                  BOOL doRegister);
HRESULT RegisterWithFilterMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                 BOOL doRegister);
