/*
 * Plays the downstream end of a connection: it takes a type and an allocator, then keeps a record
 * of each sample it receives. Most COM methods check their pointers and pass the call to the mock
 * in calls, whose default actions lead back to the Do methods and the result fields, so a test can
 * set an answer, expect a call or replace its behaviour. IMemInputPin is served by the member
 * memInput, which shares the pin's identity and count. A connection stores a referenced peer and a
 * copy of its type; disconnecting releases the peer and the last notified allocator.
 */
#include "test_input_pin.h"

namespace {

using testing::_;
using testing::Invoke;
using testing::Return;
using testing::ReturnPointee;

// Hands out copies of a pin's offered types, one position at a time, and holds the
// pin while it lives.
class TypeEnumerator final : public IEnumMediaTypes {
 public:
  // The count starts at 0, so whoever creates an enumerator must add the first reference. The list
  // is pointed to, not copied: a change to it shows in enumerators already handed out.
  TypeEnumerator(IPin* pin, const std::vector<MediaType>* types, size_t position)
      : pin(pin), types(types), position(position) {
    pin->AddRef();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEnumMediaTypes)) {
      *ppv = static_cast<IEnumMediaTypes*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the member is gone once the object has deleted itself.
    const ULONG count = --refCount;
    if (count == 0) {
      pin->Release();
      delete this;
    }
    return count;
  }
  // Each record is a separate task-memory block that passes to the caller. With three types and
  // position 2, asking for two fetches one and gives S_FALSE. A failure after the first record
  // also gives S_FALSE, but position stays on the type that failed, so the next call tries it
  // again.
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    if (out == nullptr) return E_POINTER;
    ULONG done = 0;
    // Out of memory a type is not handed out without its format block; with
    // nothing fetched yet the failure is the answer, as from a real pin.
    HRESULT failure = S_FALSE;
    while (done < count && position < types->size()) {
      auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      const HRESULT hr = record != nullptr ? CopyMediaTypeRecordChecked(record, &(*types)[position])
                                           : E_OUTOFMEMORY;
      if (FAILED(hr)) {
        CoTaskMemFree(record);
        failure = hr;
        break;
      }
      out[done++] = record;
      ++position;
    }
    if (fetched != nullptr) *fetched = done;
    if (done == count) return S_OK;
    return done == 0 ? failure : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // May go past the end, where Next finds nothing until Reset. With three types and position 2,
    // skipping one reaches 3 and gives S_OK; skipping two reaches 4 and gives S_FALSE.
    position += count;
    return position <= types->size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = new TypeEnumerator(pin, types, position);
    (*clone)->AddRef();
    return S_OK;
  }

 private:
  // Private, so that the object can only end through Release.
  ~TypeEnumerator() = default;

  IPin* const pin;
  const std::vector<MediaType>* const types;
  size_t position;
  std::atomic<ULONG> refCount{0};
};

}  // namespace

TestInputPin::TestInputPin() {
  ON_CALL(calls, QueryDirection(_)).WillByDefault(Invoke([this](PIN_DIRECTION* dir) {
    *dir = direction;
    return S_OK;
  }));
  ON_CALL(calls, EnumMediaTypes(_)).WillByDefault(Invoke(this, &TestInputPin::DoEnumMediaTypes));
  ON_CALL(calls, ReceiveConnection(_, _))
      .WillByDefault(Invoke(this, &TestInputPin::DoReceiveConnection));
  ON_CALL(calls, Disconnect()).WillByDefault(Invoke(this, &TestInputPin::DoDisconnect));
  // ReturnPointee reads the field at the time of each call, so a result changed after construction
  // still takes effect.
  ON_CALL(calls, QueryAccept(_)).WillByDefault(ReturnPointee(&queryAcceptResult));
  ON_CALL(calls, EndOfStream()).WillByDefault(ReturnPointee(&endOfStreamResult));
  ON_CALL(calls, BeginFlush()).WillByDefault(Return(S_OK));
  ON_CALL(calls, EndFlush()).WillByDefault(Return(S_OK));
  ON_CALL(calls, NewSegment(_, _, _)).WillByDefault(Return(S_OK));
  ON_CALL(calls, QueryMemInputPin()).WillByDefault(ReturnPointee(&memInputResult));
  ON_CALL(calls, GetAllocatorRequirements(_))
      .WillByDefault(Invoke([this](ALLOCATOR_PROPERTIES* props) {
        if (SUCCEEDED(requirementsResult)) *props = requirements;
        return requirementsResult;
      }));
  ON_CALL(calls, GetAllocator(_)).WillByDefault(Invoke(this, &TestInputPin::DoGetAllocator));
  // The read-only flag is not needed by the default action, but the mock still sees it, so an
  // expectation can check it.
  ON_CALL(calls, NotifyAllocator(_, _))
      .WillByDefault(
          Invoke([this](IMemAllocator* allocator, BOOL) { return DoNotifyAllocator(allocator); }));
  ON_CALL(calls, Receive(_)).WillByDefault(Invoke(this, &TestInputPin::DoReceive));
}

STDMETHODIMP TestInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  if (IsEqualGUID(riid, IID_IMemInputPin)) {
    // A failure set in memInputResult makes the pin look like one without IMemInputPin; the out
    // pointer is already null by then.
    const HRESULT hr = calls.QueryMemInputPin();
    if (FAILED(hr)) return hr;
    *ppv = &memInput;
    memInput.AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestInputPin::AddRef() { return ++refCount; }
// Only counts: reaching 0 deletes nothing, so the pin's lifetime does not depend on its
// references.
STDMETHODIMP_(ULONG) TestInputPin::Release() { return --refCount; }

STDMETHODIMP TestInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP TestInputPin::ReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* mt) {
  return calls.ReceiveConnection(connectingPin, mt);
}

HRESULT TestInputPin::DoReceiveConnection(IPin* connectingPin, const AM_MEDIA_TYPE* mt) {
  if (connectingPin == nullptr || mt == nullptr) return E_POINTER;
  if (connector != nullptr) return VFW_E_ALREADY_CONNECTED;
  // Compared with S_OK rather than tested for failure: a preset S_FALSE is also returned as it is,
  // with no connection made.
  if (receiveConnectionResult != S_OK) return receiveConnectionResult;
  // A pin that cannot keep the type it is given refuses the connection.
  MediaType copy;
  // Copied into a local first, so a failed copy leaves receivedType and connector untouched.
  const HRESULT copied = CopyMediaTypeRecordChecked(&copy, mt);
  if (FAILED(copied)) return copied;
  SwapMediaTypeRecords(&receivedType, &copy);
  connector = connectingPin;
  connector->AddRef();
  return S_OK;
}

STDMETHODIMP TestInputPin::Disconnect() { return calls.Disconnect(); }

HRESULT TestInputPin::DoDisconnect() {
  // Done before the connection check, because an allocator can be notified without a connection
  // and its reference must be given back all the same.
  if (notifiedAllocator != nullptr) {
    notifiedAllocator->Release();
    notifiedAllocator = nullptr;
  }
  if (connector == nullptr) return S_FALSE;
  connector->Release();
  connector = nullptr;
  return S_OK;
}

STDMETHODIMP TestInputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connector;
  if (connector == nullptr) return VFW_E_NOT_CONNECTED;
  connector->AddRef();
  return S_OK;
}

STDMETHODIMP TestInputPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // The type of an earlier connection stays in receivedType after a disconnect, so the connector
  // decides whether there is one to report.
  if (connector == nullptr) return VFW_E_NOT_CONNECTED;
  CopyMediaTypeRecord(mt, &receivedType);
  return S_OK;
}

STDMETHODIMP TestInputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // The pin names no filter, so the caller gets no reference to release.
  info->pFilter = nullptr;
  info->dir = direction;
  info->achName[0] = 0;
  return S_OK;
}

STDMETHODIMP TestInputPin::QueryDirection(PIN_DIRECTION* dir) {
  // Checked before the mock is called, since the default action writes through the pointer.
  if (dir == nullptr) return E_POINTER;
  return calls.QueryDirection(dir);
}

STDMETHODIMP TestInputPin::QueryId(LPWSTR*) { return E_NOTIMPL; }
STDMETHODIMP TestInputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  return calls.QueryAccept(mt);
}

STDMETHODIMP TestInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  return calls.EnumMediaTypes(types);
}

HRESULT TestInputPin::DoEnumMediaTypes(IEnumMediaTypes** types) {
  *types = nullptr;
  if (FAILED(enumResult)) return enumResult;
  *types = new TypeEnumerator(this, &offeredTypes, 0);
  (*types)->AddRef();
  return S_OK;
}

STDMETHODIMP TestInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP TestInputPin::EndOfStream() { return calls.EndOfStream(); }
STDMETHODIMP TestInputPin::BeginFlush() { return calls.BeginFlush(); }
STDMETHODIMP TestInputPin::EndFlush() { return calls.EndFlush(); }
STDMETHODIMP TestInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return calls.NewSegment(start, stop, rate);
}

HRESULT TestInputPin::DoGetAllocator(IMemAllocator** allocator) {
  *allocator = nullptr;
  // On a preset failure the caller gets null and no reference. On success the reference added
  // below belongs to the caller; without an ownAllocator the result comes with a null pointer.
  if (FAILED(getAllocatorResult)) return getAllocatorResult;
  *allocator = ownAllocator;
  if (ownAllocator != nullptr) ownAllocator->AddRef();
  return getAllocatorResult;
}

HRESULT TestInputPin::DoNotifyAllocator(IMemAllocator* allocator) {
  if (FAILED(notifyResult)) return notifyResult;
  // Added before the old one is released, so that notifying the same allocator again goes from one
  // held reference to two and back, never through zero. A null allocator just drops the one held.
  if (allocator != nullptr) allocator->AddRef();
  if (notifiedAllocator != nullptr) notifiedAllocator->Release();
  notifiedAllocator = allocator;
  return notifyResult;
}

// Everything is copied out during the call, because the sample and its buffer can be reused once
// the sender has them back. The record is stored before receiveResult is returned, so refused
// samples are listed too.
HRESULT TestInputPin::DoReceive(IMediaSample* sample) {
  ReceivedSample seen;
  seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
  seen.mediaTimeResult = sample->GetMediaTime(&seen.mediaStart, &seen.mediaStop);
  seen.discontinuity = sample->IsDiscontinuity();
  seen.syncPoint = sample->IsSyncPoint();
  seen.preroll = sample->IsPreroll();
  seen.length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && seen.length > 0) {
    seen.bytes.assign(data, data + seen.length);
  }
  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE means that the sample carries no type change. With S_OK the caller owns the record,
  // which is why it is deleted here.
  if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
    seen.type = *type;
    DeleteMediaTypeRecord(type);
  }
  samples.push_back(std::move(seen));
  return receiveResult;
}

// IMemInputPin, on the pin's behalf.
STDMETHODIMP TestInputPin::MemInput::QueryInterface(REFIID riid, void** ppv) {
  // Asking the pin keeps one COM identity: IUnknown is the same pointer from either interface.
  return pin->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) TestInputPin::MemInput::AddRef() {
  // Counted twice: here for the references taken through this interface, and on the pin for the
  // total. One query for IMemInputPin raises both by one.
  ++refCount;
  return pin->AddRef();
}
STDMETHODIMP_(ULONG) TestInputPin::MemInput::Release() {
  --refCount;
  return pin->Release();
}
STDMETHODIMP TestInputPin::MemInput::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  return pin->calls.GetAllocator(allocator);
}
STDMETHODIMP TestInputPin::MemInput::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // Null is passed on, as the default action accepts it.
  return pin->calls.NotifyAllocator(allocator, readOnly);
}
STDMETHODIMP TestInputPin::MemInput::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  return pin->calls.GetAllocatorRequirements(props);
}
STDMETHODIMP TestInputPin::MemInput::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  return pin->calls.Receive(sample);
}
STDMETHODIMP TestInputPin::MemInput::ReceiveMultiple(IMediaSample**, LONG, LONG* processed) {
  if (processed != nullptr) *processed = 0;
  return E_NOTIMPL;
}
// S_FALSE tells the sender that Receive does not block.
STDMETHODIMP TestInputPin::MemInput::ReceiveCanBlock() { return S_FALSE; }
