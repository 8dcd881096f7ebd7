// Self-registration: the COM class keys of every table row, and every row's filter
// with the platform's filter mapper.
#pragma once

#include <cstdint>

#include "module/factory_template.h"

// Registration writes the class keys first and the mapper entry second;
// unregistration removes them in the opposite order. Nothing is rolled back.
// A row registered as numbered instances gets `instances` of them, or, with 0,
// as many as are registered (one when none is); E_INVALIDARG, with nothing
// changed, for more than it takes. Unregistering removes every instance.
HRESULT RegisterAllServers(const FactoryTemplate* rows, int count, BOOL doRegister,
                           uint32_t instances = 0);
// The count of DllInstall's command line: decimal digits alone, 1 .. max.
bool ParseInstanceCount(const WCHAR* text, uint32_t max, uint32_t* count);
HRESULT UpdateAllClassKeys(const FactoryTemplate* rows, int count, const WCHAR* fileName,
                           BOOL doRegister);
HRESULT RegisterClassKeys(CLSID classId, const WCHAR* className, const WCHAR* fileName,
                          const WCHAR* threadingModel, const WCHAR* serverKeyName);
// Always S_OK.
HRESULT UnregisterClassKeys(CLSID classId);
// Deletes a key with everything below it; E_FAIL for an empty name, S_OK otherwise.
HRESULT RemoveKeyTree(HKEY parent, const char* name);
