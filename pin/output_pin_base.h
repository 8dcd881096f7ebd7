// An output pin that delivers samples through the peer's IMemInputPin, negotiates
// the sample allocator at the end of every connection, and commits it while the
// filter streams. It has no thread: deliveries run on the caller's.
//
// Locks: allocator and inputPin change only in the connection steps, under the
// filter's state lock, which Activate and Deactivate also run under. The delivery
// operations take no lock: a derived pin that delivers on its caller's thread
// keeps connection changes out of its deliveries with a lock of its own (the
// audio stream pin's push lock).
#pragma once

#include "pin/pin_base.h"

class OutputPinBase : public PinBase {
 public:
  HRESULT Activate() override;
  HRESULT Deactivate() override;
  HRESULT VerifyPeer(IPin* peer) override;
  HRESULT ReleasePeer() override;
  HRESULT FinishConnect(IPin* peer) override;

  // The downstream allocator if it can be sized, else the platform memory allocator.
  virtual HRESULT ChooseAllocator(IMemInputPin* downstream, IMemAllocator** allocator);
  // Sets the buffer count and size on the allocator and checks what was granted.
  virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT AcquireSample(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                DWORD flags);
  virtual HRESULT SendSample(IMediaSample* sample);
  virtual HRESULT CreateOwnAllocator(IMemAllocator** allocator);
  virtual HRESULT SendEndOfStream();
  virtual HRESULT SendBeginFlush();
  virtual HRESULT SendEndFlush();
  virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  OutputPinBase(FilterBase* filter, CRITICAL_SECTION* stateLock, const WCHAR* name);

  // One attempt of ChooseAllocator: sizes the allocator just obtained (with the
  // result of obtaining it) and offers it downstream. S_OK, or a failure with the
  // allocator released and *chosen null.
  HRESULT OfferAllocator(IMemInputPin* downstream, HRESULT obtained, IMemAllocator** chosen,
                         ALLOCATOR_PROPERTIES* request);

  // State lock for changes (see above); one counted reference while set.
  IMemAllocator* allocator = nullptr;
  // State lock for changes (see above); one counted reference while set.
  IMemInputPin* inputPin = nullptr;
};
