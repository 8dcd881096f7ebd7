#include "base/unknown_base.h"

#include "base/result_macros.h"

LONG ActiveObjectCount = 0;

namespace {
ULONG AtLeastOne(LONG count) { return count < 1 ? 1 : static_cast<ULONG>(count); }
}  // namespace

STDMETHODIMP UnknownBase::InnerQueryInterface(REFIID riid, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  if (IsEqualGUID(riid, IID_IUnknown)) return HandOutInterface(NonDelegatingUnknown(), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) UnknownBase::InnerAddRef() {
  return AtLeastOne(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) UnknownBase::InnerRelease() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count != 0) return AtLeastOne(count);
  // Only this thread sees zero. Holding the count at 1 while the destructor runs
  // lets it take and drop references to the object without a second deletion.
  InterlockedIncrement(&refCount);
  delete this;
  return 0;
}

HRESULT HandOutInterface(IUnknown* itf, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  *ppv = itf;
  itf->AddRef();
  return S_OK;
}
