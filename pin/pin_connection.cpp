// PinBase's side of connecting: Connect and ReceiveConnection, and the steps that
// try candidate media types against a receiving pin.
#include "base/result_macros.h"
#include "base/section_lock.h"
#include "filter/filter_base.h"
#include "pin/pin_base.h"

namespace {

// These three codes say only that a type does not fit. Any other failure says more
// (a wrong direction, a missing interface, an allocator that cannot be had) and is
// reported in preference to them.
bool IsSpecificFailure(HRESULT hr) {
  return FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED;
}

// What a list of types reports over what an earlier list reported. A list that
// remembered nothing says so with VFW_E_NO_ACCEPTABLE_TYPES, which keeps the
// earlier list's failure: a pin without types of its own must not hide why the
// receiving pin's types failed.
bool ReplacesEarlierFailure(HRESULT hr) {
  return IsSpecificFailure(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES;
}

// AcceptsType answers S_OK or "no"; a plain "no" becomes the type-refused code.
HRESULT RefusalOf(HRESULT accepted) {
  if (SUCCEEDED(accepted) || accepted == E_FAIL || accepted == E_INVALIDARG) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return accepted;
}

// A MediaType is the platform record with member routines and nothing more.
const MediaType& AsMediaType(const AM_MEDIA_TYPE* type) {
  return *static_cast<const MediaType*>(type);
}

}  // namespace

STDMETHODIMP PinBase::Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, receivingPin);
  SectionLock lock(stateLock);
  if (connectedPin != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  const HRESULT hr = NegotiateType(receivingPin, type);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

STDMETHODIMP PinBase::ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, connectingPin);
  RETURN_HR_IF_NULL(E_POINTER, type);
  SectionLock lock(stateLock);
  if (connectedPin != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;

  HRESULT hr = VerifyPeer(connectingPin);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = AcceptsType(type);
  if (hr != S_OK) {
    ReleasePeer();
    return RefusalOf(hr);
  }
  connectedPin = connectingPin;
  connectedPin->AddRef();

  hr = ApplyType(type);
  if (SUCCEEDED(hr)) hr = FinishConnect(connectingPin);
  if (FAILED(hr)) {
    // Null if the peer disconnected us from inside the allocator negotiation.
    if (connectedPin != nullptr) {
      connectedPin->Release();
      connectedPin = nullptr;
    }
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT PinBase::NegotiateType(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  if (type != nullptr && !AsMediaType(type).IsPartiallySpecified()) {
    return TryConnection(receivingPin, type);
  }

  // The receiving pin's list first, then this pin's own; the later list's
  // specific failure is the one reported.
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  IEnumMediaTypes* types = nullptr;
  // A receiving pin that lists nothing only leaves its types untried.
  if (SUCCEEDED(receivingPin->EnumMediaTypes(&types)) && types != nullptr) {
    const HRESULT hr = TryTypes(receivingPin, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    if (ReplacesEarlierFailure(hr)) result = hr;
  }

  types = nullptr;
  // This pin's own list fails to be made only for want of memory, which is
  // reported like a failure of its types.
  HRESULT hr = EnumMediaTypes(&types);
  if (SUCCEEDED(hr) && types != nullptr) {
    hr = TryTypes(receivingPin, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
  }
  if (ReplacesEarlierFailure(hr)) result = hr;
  return result;
}

HRESULT PinBase::TryTypes(IPin* receivingPin, const AM_MEDIA_TYPE* pattern,
                          IEnumMediaTypes* types) {
  RETURN_IF_FAILED(types->Reset());

  HRESULT remembered = S_OK;
  AM_MEDIA_TYPE* candidate = nullptr;
  ULONG fetched = 0;
  HRESULT next = S_OK;
  while ((next = types->Next(1, &candidate, &fetched)) == S_OK) {
    // A list that claims a type and hands over none is broken: stop there.
    if (candidate == nullptr) break;
    if (pattern != nullptr && !AsMediaType(candidate).MatchesPartial(*pattern)) {
      DeleteMediaTypeRecord(candidate);
      candidate = nullptr;
      continue;
    }
    const HRESULT hr = TryConnection(receivingPin, candidate);
    // The pin keeps its own copy through ApplyType.
    DeleteMediaTypeRecord(candidate);
    candidate = nullptr;
    if (hr == S_OK) return S_OK;
    if (IsSpecificFailure(hr) && remembered == S_OK) remembered = hr;
  }
  // A list that ended in a failure (no memory for the next type) did not run out
  // of types: the failure counts like a candidate's.
  if (IsSpecificFailure(next) && remembered == S_OK) remembered = next;
  return remembered != S_OK ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinBase::TryConnection(IPin* receivingPin, const AM_MEDIA_TYPE* type) {
  HRESULT hr = VerifyPeer(receivingPin);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }

  hr = AcceptsType(type);
  if (hr != S_OK) {
    hr = RefusalOf(hr);
  } else {
    connectedPin = receivingPin;
    connectedPin->AddRef();

    // A type the pin could not record is not offered to the peer.
    hr = ApplyType(type);
    if (SUCCEEDED(hr)) hr = receivingPin->ReceiveConnection(AsPin(), type);
    if (SUCCEEDED(hr)) {
      hr = FinishConnect(receivingPin);
      if (SUCCEEDED(hr)) return hr;
      // The peer accepted: undo its side as well.
      receivingPin->Disconnect();
    }
  }

  ReleasePeer();
  if (connectedPin != nullptr) {
    connectedPin->Release();
    connectedPin = nullptr;
  }
  return hr;
}
