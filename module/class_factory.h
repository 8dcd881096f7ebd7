// The class factory for one row of the template table.
#pragma once

#include "base/unknown_base.h"
#include "module/factory_template.h"

// Net LockServer(TRUE) over LockServer(FALSE) calls, over all class factories.
extern LONG ServerLockCount;

class ClassFactory final : public IClassFactory, public CountedObject {
 public:
  explicit ClassFactory(const FactoryTemplate* row) : templateRow(row) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ~ClassFactory() = default;

  const FactoryTemplate* const templateRow;
  LONG refCount = 0;
};
