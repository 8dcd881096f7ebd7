// OutputPinBase: the peer's IMemInputPin, the allocator negotiated at the end of
// every connection, its commit with the filter's state, and delivery downstream.
#include "pin/output_pin_base.h"

#include "base/result_macros.h"

OutputPinBase::OutputPinBase(FilterBase* filter, CRITICAL_SECTION* stateLock, const WCHAR* name)
    : PinBase(filter, stateLock, name, PINDIR_OUTPUT) {}

HRESULT OutputPinBase::Activate() {
  RETURN_HR_IF_NULL(VFW_E_NO_ALLOCATOR, allocator);
  return allocator->Commit();
}

HRESULT OutputPinBase::Deactivate() {
  RETURN_HR_IF_NULL(VFW_E_NO_ALLOCATOR, allocator);
  return allocator->Decommit();
}

HRESULT OutputPinBase::VerifyPeer(IPin* peer) {
  RETURN_IF_FAILED(PinBase::VerifyPeer(peer));
  const HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputPin));
  if (FAILED(hr)) {
    // A failed QueryInterface hands out no reference, whatever it wrote.
    inputPin = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT OutputPinBase::ReleasePeer() {
  if (allocator != nullptr) {
    allocator->Release();
    allocator = nullptr;
  }
  if (inputPin != nullptr) {
    inputPin->Release();
    inputPin = nullptr;
  }
  return S_OK;
}

HRESULT OutputPinBase::FinishConnect(IPin*) {
  // A peer that disconnected us from inside its ReceiveConnection left nothing
  // to negotiate with.
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, inputPin);
  return ChooseAllocator(inputPin, &allocator);
}

HRESULT OutputPinBase::ChooseAllocator(IMemInputPin* downstream, IMemAllocator** chosen) {
  // One request record serves both attempts: what the first sizing wrote into it
  // is what the second sees.
  ALLOCATOR_PROPERTIES request = {0, 0, 0, 0};
  *chosen = nullptr;
  downstream->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  // The downstream allocator first; why it would not do is not reported.
  if (OfferAllocator(downstream, downstream->GetAllocator(chosen), chosen, &request) == S_OK) {
    return S_OK;
  }
  return OfferAllocator(downstream, CreateOwnAllocator(chosen), chosen, &request);
}

HRESULT OutputPinBase::OfferAllocator(IMemInputPin* downstream, HRESULT obtained,
                                      IMemAllocator** chosen, ALLOCATOR_PROPERTIES* request) {
  HRESULT hr = obtained;
  // A success without an allocator leaves nothing to size.
  if (SUCCEEDED(hr) && *chosen == nullptr) hr = VFW_E_NO_ALLOCATOR;
  if (SUCCEEDED(hr)) hr = SizeBuffers(*chosen, request);
  if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(*chosen, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  if (*chosen != nullptr) {
    (*chosen)->Release();
    *chosen = nullptr;
  }
  return hr;
}

HRESULT OutputPinBase::AcquireSample(IMediaSample** sample, REFERENCE_TIME* start,
                                     REFERENCE_TIME* stop, DWORD flags) {
  RETURN_HR_IF_NULL(E_NOINTERFACE, allocator);
  return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT OutputPinBase::SendSample(IMediaSample* sample) {
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, inputPin);
  return inputPin->Receive(sample);
}

HRESULT OutputPinBase::CreateOwnAllocator(IMemAllocator** created) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(created));
}

HRESULT OutputPinBase::SendEndOfStream() {
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, connectedPin);
  return connectedPin->EndOfStream();
}

HRESULT OutputPinBase::SendBeginFlush() {
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, connectedPin);
  return connectedPin->BeginFlush();
}

HRESULT OutputPinBase::SendEndFlush() {
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, connectedPin);
  return connectedPin->EndFlush();
}

HRESULT OutputPinBase::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  RETURN_HR_IF_NULL(VFW_E_NOT_CONNECTED, connectedPin);
  return connectedPin->NewSegment(start, stop, rate);
}
