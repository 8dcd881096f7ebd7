/*
 * Creates objects for one row of the template table. A factory starts with a reference count of
 * zero, so its creator must take the first reference, and the Release that returns the count to
 * zero deletes it. CreateInstance runs the row's create function and then asks the new object for
 * the requested interface. Server locks go into one total shared by all factories, which
 * DllCanUnloadNow reads.
 */
#include "module/class_factory.h"

#include <new>

#include "base/result_macros.h"

LONG ServerLockCount = 0;

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  *ppv = nullptr;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() { return InterlockedIncrement(&refCount); }

STDMETHODIMP_(ULONG) ClassFactory::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  // An aggregated object can only be created for its non-delegating IUnknown.
  if (outer != nullptr && !IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT result = S_OK;
  UnknownBase* object = templateRow->create(outer, &result);
  // A null object with result still S_OK becomes E_OUTOFMEMORY, so the caller never gets success
  // without an object.
  if (object == nullptr) return FAILED(result) ? result : E_OUTOFMEMORY;
  // The temporary reference destroys the object when its construction or the
  // lookup failed.
  object->InnerAddRef();
  HRESULT hr = result;
  if (SUCCEEDED(hr)) hr = object->InnerQueryInterface(riid, ppv);
  object->InnerRelease();
  return hr;
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&ServerLockCount);
  } else {
    InterlockedDecrement(&ServerLockCount);
  }
  return S_OK;
}
