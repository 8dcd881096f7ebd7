// How a filter describes itself to the platform's filter mapper.
#pragma once

#include <cstdint>

#include "platform.h"

// The names of one instance of a filter registered as numbered instances.
struct FilterInstanceNames {
  // Room for each name, with its terminator.
  static constexpr int kChars = 64;
  WCHAR friendlyName[kChars];
  // Empty: the mapper's own instance name (the class ID), as a filter without
  // instances has.
  WCHAR instanceName[kChars];
};

// A filter registered as instances 1 .. N of one class (N chosen at
// registration, at most maxCount), each told its number by its moniker's
// property bag: instance 1 is registered as the filter alone would be, without
// a number; instance k >= 2 under a name and instance of its own, with the number
// k (VT_I4) in numberProperty. The class key keeps N in countValue (a REG_DWORD)
// when N is above 1.
struct FilterInstances {
  uint32_t maxCount;
  void (*describe)(uint32_t number, FilterInstanceNames* names);
  const WCHAR* numberProperty;
  const char* countValue;
};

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
  // Null for a filter registered once.
  const FilterInstances* instances = nullptr;
};

// Registers (or only unregisters) one filter through IFilterMapper2 or IFilterMapper.
// Null setup data gives S_FALSE; "not registered" (0x80070002) counts as success.
HRESULT RegisterWithFilterMapper2(const FilterSetupData* setup, IFilterMapper2* mapper,
                                  BOOL doRegister);
HRESULT RegisterWithFilterMapper(const FilterSetupData* setup, IFilterMapper* mapper,
                                 BOOL doRegister);
// Registers (or only unregisters) instance `number` of a filter with instances
// through IFilterMapper2. Instance k >= 2 whose number could not be written is
// unregistered again: a listed instance always knows its number.
HRESULT RegisterInstanceWithFilterMapper2(const FilterSetupData* setup, uint32_t number,
                                          IFilterMapper2* mapper, BOOL doRegister);
