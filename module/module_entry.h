// The module's entry point and exported functions, and the table walks behind them.
#pragma once

#include "module/factory_template.h"

// The module's instance handle, recorded at process attach.
extern HINSTANCE moduleInstance;

// Calls every row's initRoutine that is not null, in table order.
void CallInitRoutines(const FactoryTemplate* rows, int count, BOOL loading);

// DllGetClassObject over a given table.
HRESULT GetClassObject(const FactoryTemplate* rows, int count, REFCLSID classId, REFIID riid,
                       void** ppv);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
// regsvr32 /i:N: registers everything with N capture devices (1 .. 16), or
// E_INVALIDARG, changing nothing, for another text; install FALSE (regsvr32 /u
// /i) unregisters everything. regsvr32 /i:N calls DllRegisterServer first (which
// keeps the count registered, one device when none is), /n /i:N does not, and
// /u /i:N calls DllUnregisterServer after.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine);
