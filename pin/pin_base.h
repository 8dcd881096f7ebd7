// The base of every pin: IPin and IQualityControl, the connection state, and the
// negotiation of a media type with a peer. A pin is part of its filter: references
// on it are references on the filter, and it changes its connection only under the
// filter's state lock while the filter is stopped.
//
// Locks: the pin has none of its own. The filter's state lock guards the
// connection (connectedPin, connectionType) and the quality sink: Connect,
// ReceiveConnection, Disconnect, ConnectedTo, ConnectionMediaType and SetSink hold
// it for their whole body, and the filter holds it while it calls Activate,
// Deactivate and StartRunning. A derived pin that reads the connection on another
// path without that lock (a delivery) adds a lock of its own around both (the
// audio stream pin's push lock). The methods that read only what is fixed after
// construction (QueryPinInfo, QueryDirection, TypeVersion) take no lock.
#pragma once

#include "base/media_type.h"
#include "base/unknown_base.h"
#include "filter/filter_pin.h"

class FilterBase;

class PinBase : public IPin, public IQualityControl, public UnknownBase, public FilterPin {
 public:
  WS_FORWARD_UNKNOWN_TO_OWNER

  // The virtual operations of a pin, in this order.
  STDMETHODIMP InnerQueryInterface(REFIID riid, void** ppv) override;
  // Forwarded to the owning filter's IBaseFilter.
  STDMETHODIMP_(ULONG) InnerAddRef() override;
  STDMETHODIMP_(ULONG) InnerRelease() override;
  // Version of the set of offered types; enumerators notice a change.
  virtual LONG TypeVersion();
  // The filter leaves State_Stopped.
  HRESULT Activate() override = 0;
  // The filter stops from State_Paused or State_Running.
  HRESULT Deactivate() override = 0;
  HRESULT StartRunning(REFERENCE_TIME start) override;
  // The connection hooks. Every attempt, by Connect (for each candidate type) or
  // by ReceiveConnection, calls them in this order, each only after the ones
  // before it succeeded:
  //   VerifyPeer -> AcceptsType -> ApplyType -> the peer's ReceiveConnection
  //   (Connect only) -> FinishConnect.
  // Every failed attempt, whichever step failed, and every disconnection end in
  // ReleasePeer (possibly twice), so a derived pin may undo there what its earlier
  // hooks did; the connection is made once FinishConnect succeeds. They run under
  // the filter's state lock, with the filter stopped.
  //
  // S_OK means the pin can connect with this type; anything else means it cannot.
  virtual HRESULT AcceptsType(const AM_MEDIA_TYPE* type) = 0;
  // Records the agreed type as the connection type.
  virtual HRESULT ApplyType(const AM_MEDIA_TYPE* type);
  // Checks a prospective peer before anything else of a connection happens.
  virtual HRESULT VerifyPeer(IPin* peer);
  // Releases what VerifyPeer and FinishConnect obtained; safe to call at any time.
  virtual HRESULT ReleasePeer() = 0;
  // Last step of a connection, after both pins agreed on the type.
  virtual HRESULT FinishConnect(IPin* peer) = 0;
  // The type offered at a 0-based position: S_OK, or anything else past the end.
  virtual HRESULT OfferedType(LONG position, MediaType* type) = 0;

  // IPin
  STDMETHODIMP Connect(IPin* receivingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
  STDMETHODIMP SetSink(IQualityControl* sink) override;

  // The connected test: a pin is connected exactly when this is set. Under the
  // state lock, like every reader of the connection.
  IPin* ConnectedPin() const override { return connectedPin; }
  IPin* AsPin() override { return static_cast<IPin*>(this); }

 protected:
  PinBase(FilterBase* filter, CRITICAL_SECTION* stateLock, const WCHAR* name,
          PIN_DIRECTION direction);
  ~PinBase() override;

  HRESULT NegotiateType(IPin* receivingPin, const AM_MEDIA_TYPE* type);
  HRESULT TryTypes(IPin* receivingPin, const AM_MEDIA_TYPE* pattern, IEnumMediaTypes* types);
  HRESULT TryConnection(IPin* receivingPin, const AM_MEDIA_TYPE* type);

  // Fixed after construction; a heap copy the pin owns, null without a name.
  WCHAR* pinName = nullptr;
  // State lock; one counted reference while connected.
  IPin* connectedPin = nullptr;
  // State lock; the type ApplyType recorded, kept across disconnections.
  MediaType connectionType;
  // Fixed after construction.
  const PIN_DIRECTION direction;
  // Fixed after construction: the owning filter's state lock.
  CRITICAL_SECTION* const stateLock;
  // Fixed after construction; no reference: the filter owns the pin.
  FilterBase* const filter;
  // State lock; remembered only, never called, so no reference.
  IQualityControl* qualitySink = nullptr;
  // Fixed after construction (nothing in the framework changes it), so media
  // type enumerators read it without a lock.
  LONG typeVersion = 1;
  // Written by NewSegment without a lock and read by nothing here: an input pin's
  // notification, which only the upstream pin sends, one at a time.
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0x7FFFFFFFFFFFFFFFLL;
  double segmentRate = 1.0;
};
