// PinBase: a pin's interfaces and connection state, apart from connecting. A pin
// has no lifetime of its own: references on it are references on its filter.
#include "pin/pin_base.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "base/wide_text.h"
#include "filter/filter_base.h"
#include "pin/media_type_enumerator.h"

PinBase::PinBase(FilterBase* filter, CRITICAL_SECTION* stateLock, const WCHAR* name,
                 PIN_DIRECTION direction)
    : UnknownBase(nullptr), direction(direction), stateLock(stateLock), filter(filter) {
  if (name == nullptr) return;
  // Without memory for the copy the pin has no name; construction still succeeds.
  pinName = new (std::nothrow) WCHAR[WideLength(name) + 1];
  if (pinName != nullptr) CopyWide(pinName, name);
}

// The graph disconnects pins before it releases their filter, so there is no peer
// to let go of here.
PinBase::~PinBase() { delete[] pinName; }

STDMETHODIMP PinBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IPin)) return HandOut<IPin>(this, ppv);
  if (IsEqualGUID(riid, IID_IQualityControl)) return HandOut<IQualityControl>(this, ppv);
  return UnknownBase::InnerQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) PinBase::InnerAddRef() { return filter->AsBaseFilter()->AddRef(); }

STDMETHODIMP_(ULONG) PinBase::InnerRelease() { return filter->AsBaseFilter()->Release(); }

LONG PinBase::TypeVersion() { return typeVersion; }

HRESULT PinBase::StartRunning(REFERENCE_TIME) { return S_OK; }

HRESULT PinBase::ApplyType(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  if (type == &connectionType) return S_OK;
  // A type without the format block it came with is not the agreed type: the
  // failure ends the attempt, and the type recorded before stays.
  MediaType copy;
  RETURN_IF_FAILED(CopyMediaTypeRecordChecked(&copy, type));
  SwapMediaTypeRecords(&connectionType, &copy);
  return S_OK;
}

HRESULT PinBase::VerifyPeer(IPin* peer) {
  RETURN_HR_IF_NULL(E_POINTER, peer);
  // A peer that answers without writing its direction is refused as our own.
  PIN_DIRECTION peerDirection = direction;
  // A peer that cannot tell its direction is not one to connect to.
  RETURN_IF_FAILED(peer->QueryDirection(&peerDirection));
  return peerDirection == direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

STDMETHODIMP PinBase::Disconnect() {
  SectionLock lock(stateLock);
  if (filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (connectedPin == nullptr) return S_FALSE;
  // The peer is not told: the graph disconnects both pins itself.
  ReleasePeer();
  connectedPin->Release();
  connectedPin = nullptr;
  return S_OK;
}

STDMETHODIMP PinBase::ConnectedTo(IPin** pin) {
  RETURN_HR_IF_NULL(E_POINTER, pin);
  // Disconnect may release the peer meanwhile: it is read and AddRef'd under the lock.
  SectionLock lock(stateLock);
  *pin = connectedPin;
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, *pin);
  (*pin)->AddRef();
  return S_OK;
}

STDMETHODIMP PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  SectionLock lock(stateLock);
  if (connectedPin == nullptr) {
    InitMediaTypeRecord(type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaTypeRecordChecked(type, &connectionType);
}

STDMETHODIMP PinBase::QueryPinInfo(PIN_INFO* info) {
  RETURN_HR_IF_NULL(E_POINTER, info);
  info->pFilter = filter->AsBaseFilter();
  info->pFilter->AddRef();
  // A longer name is cut to what the record holds, always terminated.
  if (pinName != nullptr) {
    CopyWideBounded(info->achName, pinName, MAX_PIN_NAME);
  } else {
    info->achName[0] = 0;
  }
  info->dir = direction;
  return S_OK;
}

STDMETHODIMP PinBase::QueryDirection(PIN_DIRECTION* pinDirection) {
  RETURN_HR_IF_NULL(E_POINTER, pinDirection);
  *pinDirection = direction;
  return S_OK;
}

STDMETHODIMP PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  // The caller asks a yes-or-no question: every failure is a no.
  const HRESULT hr = AcceptsType(type);
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP PinBase::EnumMediaTypes(IEnumMediaTypes** types) {
  RETURN_HR_IF_NULL(E_POINTER, types);
  *types = new (std::nothrow) MediaTypeEnumerator(this, nullptr);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PinBase::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Pins of this framework send these notifications; they never receive them.
STDMETHODIMP PinBase::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP PinBase::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP PinBase::EndFlush() { return E_UNEXPECTED; }

STDMETHODIMP PinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart = start;
  segmentStop = stop;
  segmentRate = rate;
  return S_OK;
}

STDMETHODIMP PinBase::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP PinBase::SetSink(IQualityControl* sink) {
  SectionLock lock(stateLock);
  // Only remembered, never called, so no reference is taken.
  qualitySink = sink;
  return S_OK;
}
