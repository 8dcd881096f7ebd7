// IEnumMediaTypes over the types one pin offers, asked for one position at a time.
#pragma once

#include "platform.h"

class PinBase;

class MediaTypeEnumerator : public IEnumMediaTypes {
 public:
  // Starts with one reference, which the creator hands on. copyFrom may be null.
  MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* copyFrom);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** clone) override;

 protected:
  virtual ~MediaTypeEnumerator();

 private:
  bool OutOfSync() const;

  LONG position = 0;
  PinBase* const pin;
  LONG knownVersion = 0;
  LONG refCount = 1;
};
