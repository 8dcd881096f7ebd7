/*
 * Connects the loader and COM to the template table. Process attach records the instance handle
 * and runs the rows' init routines, and a class request is answered with a new factory bound to
 * the matching row. Unloading is refused while the lock count is positive or ActiveObjectCount is
 * not zero.
 */
#include "module/module_entry.h"

#include <new>

#include "base/result_macros.h"
#include "module/class_factory.h"

HINSTANCE moduleInstance = nullptr;

void CallInitRoutines(const FactoryTemplate* rows, int count, BOOL loading) {
  for (int i = 0; i < count; ++i) {
    if (rows[i].initRoutine != nullptr) rows[i].initRoutine(loading, rows[i].classId);
  }
}

HRESULT GetClassObject(const FactoryTemplate* rows, int count, REFCLSID classId, REFIID riid,
                       void** ppv) {
  // The interface is checked before the class, so a wrong IID gets E_NOINTERFACE
  // even for a class this module does not have.
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  // COM always passes an out-pointer; a direct caller's null gets E_POINTER.
  RETURN_HR_IF_NULL(E_POINTER, ppv);

  const FactoryTemplate* row = nullptr;
  // The search stops at the first match, so of two rows with the same class ID the earlier one
  // serves.
  for (int i = 0; i < count && row == nullptr; ++i) {
    if (IsEqualGUID(classId, *rows[i].classId)) row = &rows[i];
  }
  RETURN_HR_IF_NULL(CLASS_E_CLASSNOTAVAILABLE, row);

  ClassFactory* factory = new (std::nothrow) ClassFactory(row);
  if (factory == nullptr) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  *ppv = static_cast<IClassFactory*>(factory);
  // The factory was built with a count of zero; this gives the caller its one reference.
  factory->AddRef();
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      // Set before the init routines run, so they can already use the handle.
      moduleInstance = instance;
      CallInitRoutines(Templates, TemplateCount, TRUE);
      break;
    case DLL_PROCESS_DETACH:
      CallInitRoutines(Templates, TemplateCount, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* ppv) {
  return GetClassObject(Templates, TemplateCount, classId, riid, ppv);
}

STDAPI DllCanUnloadNow() {
  if (ServerLockCount > 0) return S_FALSE;
  if (ActiveObjectCount != 0) return S_FALSE;
  return S_OK;
}
