// MediaTypeEnumerator: IEnumMediaTypes over the types one pin offers, by position.
#include "pin/media_type_enumerator.h"

#include <new>

#include "base/media_type.h"
#include "base/result_macros.h"
#include "base/unknown_base.h"
#include "pin/pin_base.h"

namespace {

// No type can stand at the last position of the range: a position past it
// could not be represented.
constexpr LONG kNoTypePosition = 0x7FFFFFFF;

}  // namespace

MediaTypeEnumerator::MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* copyFrom)
    : pin(pin) {
  pin->AsPin()->AddRef();
  if (copyFrom != nullptr) {
    position = copyFrom->position;
    knownVersion = copyFrom->knownVersion;
  } else {
    knownVersion = pin->TypeVersion();
  }
}

MediaTypeEnumerator::~MediaTypeEnumerator() { pin->AsPin()->Release(); }

bool MediaTypeEnumerator::OutOfSync() const { return pin->TypeVersion() != knownVersion; }

STDMETHODIMP MediaTypeEnumerator::QueryInterface(REFIID riid, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  if (IsEqualGUID(riid, IID_IEnumMediaTypes) || IsEqualGUID(riid, IID_IUnknown)) {
    return HandOutInterface(this, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  RETURN_HR_IF_NULL(E_POINTER, types);
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched != nullptr) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }

  ULONG taken = 0;
  // Running out of memory is not the end of the list: with nothing fetched yet
  // it is what the call answers, so that no caller takes it for the end.
  HRESULT failure = S_FALSE;
  while (count != 0 && position != kNoTypePosition) {
    MediaType record;
    // The position moves on before the pin is asked, also past the end of the list.
    const LONG at = position++;
    const HRESULT offered = pin->OfferedType(at, &record);
    if (offered != S_OK) {
      if (offered == E_OUTOFMEMORY) failure = E_OUTOFMEMORY;
      break;
    }
    AM_MEDIA_TYPE* block = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    types[taken] = block;
    if (block == nullptr) {
      failure = E_OUTOFMEMORY;
      break;
    }
    // The block takes over the format block and the pUnk reference.
    *block = static_cast<const AM_MEDIA_TYPE&>(record);
    record.pbFormat = nullptr;
    record.cbFormat = 0;
    record.pUnk = nullptr;
    ++taken;
    --count;
  }
  if (fetched != nullptr) *fetched = taken;
  if (count == 0) return S_OK;
  if (taken != 0 || !FAILED(failure)) return S_FALSE;
  types[0] = nullptr;
  return failure;
}

STDMETHODIMP MediaTypeEnumerator::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (count == 0) return S_OK;
  // Skipping beyond the range stops at its end, where no type can be.
  if (count >= static_cast<ULONG>(kNoTypePosition - position)) {
    position = kNoTypePosition;
    return S_FALSE;
  }
  position += static_cast<LONG>(count);
  // Whether the last type skipped exists tells whether all of them did.
  MediaType lastSkipped;
  return pin->OfferedType(position - 1, &lastSkipped) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Reset() {
  position = 0;
  knownVersion = pin->TypeVersion();
  return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Clone(IEnumMediaTypes** clone) {
  RETURN_HR_IF_NULL(E_POINTER, clone);
  *clone = nullptr;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *clone = new (std::nothrow) MediaTypeEnumerator(pin, this);
  return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
}
