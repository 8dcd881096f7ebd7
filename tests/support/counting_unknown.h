// An IUnknown that only counts its references, to stand for a media type's pUnk.
// Nothing is deleted when the count falls: the test owns the object.
#pragma once

#include "platform.h"

struct CountingUnknown : IUnknown {
  explicit CountingUnknown(ULONG references = 0) : count(references) {}

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }

  ULONG count;
};
