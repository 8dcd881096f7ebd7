// Test controls of the COM runtime stand-in: the class table CoCreateInstance
// creates from, and counts of the calls made.
#pragma once

#include <functional>

#include "platform.h"

namespace platform {

// Creates an object of one class: the arguments and result of CoCreateInstance
// without the class ID and context.
using ClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Makes CoCreateInstance of clsid call create; replaces an earlier entry.
void RegisterClassObject(REFCLSID clsid, ClassCreator create);
void UnregisterClassObject(REFCLSID clsid);
// Empties the table and zeroes the per-class call counts.
void ClearClassTable();
// CoCreateInstance calls for clsid, whether or not it was registered.
int CreateInstanceCalls(REFCLSID clsid);

// Calls of CoInitialize, CoUninitialize and CoFreeUnusedLibraries, all threads.
int ComInitCount();
int ComUninitCount();
int FreeUnusedLibrariesCount();

// Empty class table, all counts zero.
void ResetComRuntime();

}  // namespace platform
