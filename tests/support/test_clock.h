// A stand-in reference clock: counts its references, tells a settable time (or a
// settable failure), and can note its releases in a shared call log. It lives on
// the test's stack; its count shows whether the code under test balanced it.
#pragma once

#include "call_log.h"
#include "platform.h"

class TestClock : public IReferenceClock {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IReferenceClock)) {
      *ppv = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
  }
  STDMETHODIMP_(ULONG) Release() override {
    RecordCall(log, "clock", "Release");
    return static_cast<ULONG>(InterlockedDecrement(&refCount));
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    if (t == nullptr) return E_POINTER;
    if (FAILED(timeResult)) return timeResult;
    *t = time;
    return timeResult;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  // References held on the clock by others.
  LONG RefCount() const { return refCount; }

  REFERENCE_TIME time = 0;
  // What GetTime answers; on a failure it stores nothing.
  HRESULT timeResult = S_OK;
  CallLog* log = nullptr;

 private:
  LONG refCount = 0;
};
