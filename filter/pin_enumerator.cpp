// PinEnumerator: IEnumPins over a filter's pins, by position.
#include "filter/pin_enumerator.h"

#include <new>

#include "base/result_macros.h"
#include "base/unknown_base.h"

namespace {

// Whether the pin is among the first count entries handed out by this call.
bool HandedOut(IPin* pin, IPin* const* out, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (out[i] == pin) return true;
  }
  return false;
}

}  // namespace

PinEnumerator::PinEnumerator(FilterBase* filter, const PinEnumerator* copyFrom) : filter(filter) {
  filter->AsBaseFilter()->AddRef();
  if (copyFrom == nullptr) {
    knownVersion = filter->PinSetVersion();
    knownCount = filter->PinCount();
    return;
  }
  position = copyFrom->position;
  knownCount = copyFrom->knownCount;
  knownVersion = copyFrom->knownVersion;
  // Short of memory the clone remembers fewer pins; it is still usable.
  returnedPins.AppendAll(copyFrom->returnedPins);
}

PinEnumerator::~PinEnumerator() { filter->AsBaseFilter()->Release(); }

bool PinEnumerator::OutOfSync() const { return filter->PinSetVersion() != knownVersion; }

STDMETHODIMP PinEnumerator::QueryInterface(REFIID riid, void** ppv) {
  RETURN_HR_IF_NULL(E_POINTER, ppv);
  if (IsEqualGUID(riid, IID_IEnumPins) || IsEqualGUID(riid, IID_IUnknown)) {
    return HandOutInterface(this, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PinEnumerator::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) PinEnumerator::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP PinEnumerator::Next(ULONG count, IPin** out, ULONG* fetched) {
  RETURN_HR_IF_NULL(E_POINTER, out);
  if (fetched != nullptr) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }
  if (OutOfSync()) {
    // Start again over the new pin set; the pins already handed out stay
    // remembered, so none of them is handed out twice.
    knownVersion = filter->PinSetVersion();
    knownCount = filter->PinCount();
    position = 0;
  }

  if (count == 0) return S_OK;
  const ULONG left = static_cast<ULONG>(knownCount - position);
  ULONG wanted = count < left ? count : left;
  if (wanted == 0) return S_FALSE;

  ULONG taken = 0;
  while (position < knownCount && wanted != 0) {
    FilterPin* pin = filter->PinAt(position++);
    if (pin == nullptr) {
      // The pin set shrank without a new version. Nothing of this call counts as
      // handed out, so the references already given are taken back.
      for (ULONG i = 0; i < taken; ++i) {
        out[i]->Release();
        out[i] = nullptr;
      }
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    IPin* handed = pin->AsPin();
    if (returnedPins.Find(handed) != nullptr || HandedOut(handed, out, taken)) continue;
    out[taken] = handed;
    out[taken]->AddRef();
    ++taken;
    --wanted;
  }
  // Remembered only now, so that a failure above leaves the list as it was. A
  // pin that cannot be remembered is handed out all the same.
  for (ULONG i = 0; i < taken; ++i) returnedPins.AddTail(out[i]);
  if (fetched != nullptr) *fetched = taken;
  return taken == count ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnumerator::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Skipped pins are not remembered: a resynchronising Next may still hand them out.
  if (count > static_cast<ULONG>(knownCount - position)) return S_FALSE;
  position += static_cast<LONG>(count);
  return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
  knownVersion = filter->PinSetVersion();
  knownCount = filter->PinCount();
  position = 0;
  returnedPins.RemoveAll();
  return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** clone) {
  RETURN_HR_IF_NULL(E_POINTER, clone);
  *clone = nullptr;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *clone = new (std::nothrow) PinEnumerator(filter, this);
  return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
}
