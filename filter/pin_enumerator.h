// IEnumPins over one filter's pins, asked for one position at a time. It remembers
// the pins it handed out, so that resynchronising after a pin-set change hands out
// none of them twice.
#pragma once

#include "base/pointer_list.h"
#include "filter/filter_base.h"

class PinEnumerator : public IEnumPins {
 public:
  // Starts with one reference, which the creator hands on. copyFrom may be null.
  PinEnumerator(FilterBase* filter, const PinEnumerator* copyFrom);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** clone) override;

 protected:
  virtual ~PinEnumerator();

 private:
  bool OutOfSync() const;

  LONG position = 0;
  LONG knownCount = 0;
  FilterBase* const filter;
  LONG knownVersion = 0;
  LONG refCount = 1;
  // The IPin of every pin Next handed out since creation or Reset: one identity
  // per pin. No references.
  PointerList returnedPins;
};
