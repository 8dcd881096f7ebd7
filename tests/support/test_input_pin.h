// A downstream input pin for tests of output pins: IPin with IMemInputPin, whose
// direction, offered types, acceptance, allocator answers, Receive and EndOfStream
// a test sets. Every call a connecting pin makes goes through `calls`, a GoogleMock
// object whose default actions answer from the settings below, so a test can
// either just set a result or expect a sequence of calls.
//
// The pin lives on the test's stack and is never deleted through its count; it
// behaves like a real pin otherwise: it holds its connector and the allocator it
// was notified of until Disconnect, and every enumerator it hands out holds it.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <vector>

#include "base/media_type.h"

class TestInputPin;

// The calls a connecting pin makes, by name.
class InputPinCalls {
 public:
  MOCK_METHOD(HRESULT, QueryDirection, (PIN_DIRECTION*));
  MOCK_METHOD(HRESULT, EnumMediaTypes, (IEnumMediaTypes**));
  MOCK_METHOD(HRESULT, ReceiveConnection, (IPin*, const AM_MEDIA_TYPE*));
  MOCK_METHOD(HRESULT, Disconnect, ());
  MOCK_METHOD(HRESULT, QueryAccept, (const AM_MEDIA_TYPE*));
  MOCK_METHOD(HRESULT, EndOfStream, ());
  MOCK_METHOD(HRESULT, BeginFlush, ());
  MOCK_METHOD(HRESULT, EndFlush, ());
  MOCK_METHOD(HRESULT, NewSegment, (REFERENCE_TIME, REFERENCE_TIME, double));
  MOCK_METHOD(HRESULT, QueryMemInputPin, ());
  MOCK_METHOD(HRESULT, GetAllocatorRequirements, (ALLOCATOR_PROPERTIES*));
  MOCK_METHOD(HRESULT, GetAllocator, (IMemAllocator**));
  MOCK_METHOD(HRESULT, NotifyAllocator, (IMemAllocator*, BOOL));
  MOCK_METHOD(HRESULT, Receive, (IMediaSample*));
};

// What a received sample carried, read in Receive.
struct ReceivedSample {
  HRESULT timeResult;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  HRESULT mediaTimeResult;
  LONGLONG mediaStart;
  LONGLONG mediaStop;
  HRESULT discontinuity;
  HRESULT syncPoint;
  HRESULT preroll;
  LONG length;
  std::vector<BYTE> bytes;
  // The sample's media type, or the empty record when it carried none.
  MediaType type;
};

class TestInputPin : public IPin {
 public:
  TestInputPin();
  TestInputPin(const TestInputPin&) = delete;
  TestInputPin& operator=(const TestInputPin&) = delete;

  // Settings.
  PIN_DIRECTION direction = PINDIR_INPUT;
  // Types offered by EnumMediaTypes, in order; its own result when it fails.
  std::vector<MediaType> offeredTypes;
  HRESULT enumResult = S_OK;
  // ReceiveConnection's answer to a type (S_OK: connect).
  HRESULT receiveConnectionResult = S_OK;
  // QueryAccept's answer to any type.
  HRESULT queryAcceptResult = S_OK;
  // QueryInterface for IID_IMemInputPin: S_OK hands out the interface.
  HRESULT memInputResult = S_OK;
  // GetAllocatorRequirements: on success, requirements is written.
  HRESULT requirementsResult = E_NOTIMPL;
  ALLOCATOR_PROPERTIES requirements = {0, 0, 0, 0};
  // GetAllocator: on success ownAllocator is handed out with a reference (null
  // too, if a test wants a success without an allocator).
  HRESULT getAllocatorResult = VFW_E_NO_ALLOCATOR;
  IMemAllocator* ownAllocator = nullptr;
  HRESULT notifyResult = S_OK;
  HRESULT receiveResult = S_OK;
  HRESULT endOfStreamResult = S_OK;

  testing::NiceMock<InputPinCalls> calls;

  // What happened.
  IPin* Connector() const { return connector; }
  // The type of the last accepted ReceiveConnection.
  const MediaType& ReceivedType() const { return receivedType; }
  // The allocator of the last accepted NotifyAllocator, held until Disconnect.
  IMemAllocator* NotifiedAllocator() const { return notifiedAllocator; }
  const std::vector<ReceivedSample>& Samples() const { return samples; }
  // Forgets the received samples and type, for a pin that serves many runs (the
  // fuzz targets); it must be disconnected.
  void ForgetHistory() {
    samples.clear();
    receivedType = MediaType();
  }
  // References held on this pin, through any interface; and those of them taken
  // through IMemInputPin.
  LONG References() const { return refCount; }
  LONG MemInputReferences() const { return memInput.refCount; }
  IMemInputPin* AsMemInputPin() { return &memInput; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IPin
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // The default actions of `calls`, for a test that replaces one and still wants
  // what it does.
  HRESULT DoReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* mt);
  HRESULT DoDisconnect();
  HRESULT DoEnumMediaTypes(IEnumMediaTypes** types);
  HRESULT DoGetAllocator(IMemAllocator** allocator);
  HRESULT DoNotifyAllocator(IMemAllocator* allocator);
  HRESULT DoReceive(IMediaSample* sample);

 private:
  class MemInput : public IMemInputPin {
   public:
    explicit MemInput(TestInputPin* pin) : pin(pin) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    TestInputPin* const pin;
    std::atomic<LONG> refCount{0};
  };

  std::atomic<LONG> refCount{0};
  MemInput memInput{this};
  IPin* connector = nullptr;
  MediaType receivedType;
  IMemAllocator* notifiedAllocator = nullptr;
  std::vector<ReceivedSample> samples;
};
