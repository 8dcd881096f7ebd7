// A small counted object for tests of the object model and the class factory: it
// exposes IPersist as its one interface sub-object and records its destruction.
#pragma once

#include <functional>

#include "base/unknown_base.h"

// {6E3D1C52-8A0B-4F7A-9C11-2B5E7D9A4F01}
inline constexpr GUID CLSID_CountedTestObject = {
    0x6e3d1c52, 0x8a0b, 0x4f7a, {0x9c, 0x11, 0x2b, 0x5e, 0x7d, 0x9a, 0x4f, 0x01}};

class CountedTestObject : public IPersist, public UnknownBase {
 public:
  explicit CountedTestObject(IUnknown* outer) : UnknownBase(outer) { lastCreated = this; }
  ~CountedTestObject() override {
    if (onDestroy) onDestroy(this);
  }

  WS_FORWARD_UNKNOWN_TO_OWNER

  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IPersist)) return HandOut<IPersist>(this, ppv);
    return UnknownBase::InnerQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = CLSID_CountedTestObject;
    return S_OK;
  }

  LONG RefCount() const { return refCount; }
  IUnknown* OwnerForTest() const { return Owner; }

  std::function<void(CountedTestObject*)> onDestroy;
  // The most recently constructed object, for tests that only get an IUnknown back.
  static inline CountedTestObject* lastCreated = nullptr;
};
