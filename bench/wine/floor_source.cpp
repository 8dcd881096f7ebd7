/*
 * Sends audio from a caller straight to a downstream pin, one sample per Push. SetFormat has to
 * come first, since ConnectTo refuses to run without a format. ConnectTo then leaves the peer, its
 * input interface and an allocator for Push to use, and Pause, directly or through Run, commits
 * that allocator so that buffers can be had. The pin and its enumerator keep no stream state and
 * work on the filter's. Connection and state changes take the filter's lock, while Push runs
 * without it.
 */
#include "floor_source.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "base/section_lock.h"
#include "pin/sample_stamp.h"

namespace {

constexpr WCHAR kPinName[] = L"Output";

// Clearing the pointer lets ReleasePeer run after a half-made connection and again from the
// destructor without releasing anything twice.
template <typename T>
void ReleaseAndClear(T** p) {
  if (*p != nullptr) (*p)->Release();
  *p = nullptr;
}

}  // namespace

// The one output pin. Its reference counting is the filter's.
class FloorSource::OutputPin final : public IPin {
 public:
  // The pointer is not counted: the filter owns the pin, and a reference held here would keep both
  // alive for ever.
  explicit OutputPin(FloorSource* filter) : filter_(filter) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPin)) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A reference on the pin is one on the filter, so a caller holding just the pin keeps both
  // alive.
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  // The proposed media type is ignored; ConnectTo offers the one given to SetFormat.
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE*) override {
    if (receiver == nullptr) return E_POINTER;
    SectionLock held(&filter_->lock_);
    return filter_->ConnectTo(receiver);
  }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP Disconnect() override {
    SectionLock held(&filter_->lock_);
    // The allocator is committed until Stop, so the connection may not be dropped before then.
    if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (filter_->peer_ == nullptr) return S_FALSE;
    filter_->ReleasePeer();
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    SectionLock held(&filter_->lock_);
    *pin = filter_->peer_;
    if (*pin == nullptr) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
  }
  // The caller gets its own copy of the format block, to free with CoTaskMemFree, because the
  // filter's pbFormat points into the filter itself. With no peer the record comes back zeroed.
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    SectionLock held(&filter_->lock_);
    *type = AM_MEDIA_TYPE{};
    if (filter_->peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    *type = filter_->type_;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(filter_->type_.cbFormat));
    if (type->pbFormat == nullptr) {
      type->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(type->pbFormat, filter_->type_.pbFormat, filter_->type_.cbFormat);
    return S_OK;
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter_;
    // This reference passes to the caller, who must release pFilter.
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::memcpy(info->achName, kPinName, sizeof kPinName);
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, kPinName, sizeof kPinName);
    return S_OK;
  }
  // Only the major type is compared, so audio of another format is accepted here too.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
  }
  // Connections are made with ConnectDirect and the pin's own type.
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // Stream calls travel downstream into input pins; this pin is a sender and refuses them.
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  FloorSource* filter_;
};

// Enumerates the one pin; holds a reference on the filter.
class FloorSource::PinEnumerator final : public IEnumPins {
 public:
  // The position is 0 before the pin and 1 past it. The reference keeps pin_ valid for Next even
  // after the caller has let go of the filter.
  PinEnumerator(FloorSource* filter, ULONG position) : filter_(filter), position_(position) {
    filter_->AddRef();
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEnumPins)) {
      *out = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG got = 0;
    if (count > 0 && position_ == 0) {
      pins[0] = filter_->pin_;
      pins[0]->AddRef();
      position_ = 1;
      got = 1;
    }
    if (fetched != nullptr) *fetched = got;
    // From the start, asking for 2 gives one pin, a fetched count of 1 and S_FALSE; asking for 1
    // gives S_OK.
    return got == count ? S_OK : S_FALSE;
  }
  // From position 0, skipping 1 ends at 1 with S_OK, and skipping 3 also ends at 1 but gives
  // S_FALSE. Comparing with what is left before adding keeps a huge count from overflowing.
  STDMETHODIMP Skip(ULONG count) override {
    const ULONG left = 1 - position_;
    position_ = count >= left ? 1 : position_ + count;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) PinEnumerator(filter_, position_);
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  ~PinEnumerator() { filter_->Release(); }

  std::atomic<ULONG> refs_{1};
  FloorSource* filter_;
  ULONG position_;
};

FloorSource* FloorSource::Create() { return new (std::nothrow) FloorSource(); }

FloorSource::FloorSource() : pin_(new OutputPin(this)) { InitializeCriticalSection(&lock_); }

// Runs from the last Release, and pin references count there too, so no counted reference to the
// pin is left when it is deleted.
FloorSource::~FloorSource() {
  ReleasePeer();
  ReleaseAndClear(&clock_);
  if (type_.pUnk != nullptr) type_.pUnk->Release();
  delete pin_;
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP FloorSource::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both bases carry an IUnknown. Answering it from the IBaseFilter side each time gives callers
  // the single identity COM requires.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IBaseFilter) ||
      IsEqualGUID(iid, IID_IMediaFilter) || IsEqualGUID(iid, IID_IPersist)) {
    *out = static_cast<IBaseFilter*>(this);
  } else if (IsEqualGUID(iid, IID_IWavSourcePush)) {
    *out = static_cast<IWavSourcePush*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FloorSource::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) FloorSource::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP FloorSource::GetClassID(CLSID* id) {
  if (id == nullptr) return E_POINTER;
  *id = GUID_NULL;
  return S_OK;
}

// Decommit runs only on leaving State_Paused or State_Running, which pairs it with the Commit in
// Pause. It also makes a GetBuffer waiting in Push fail.
STDMETHODIMP FloorSource::Stop() {
  SectionLock held(&lock_);
  if (state_ != State_Stopped && allocator_ != nullptr) allocator_->Decommit();
  state_ = State_Stopped;
  timeline_.Restart();
  return S_OK;
}

// Only the move out of State_Stopped commits, so going from running to paused leaves the allocator
// alone. A failed Commit leaves the filter stopped; an unconnected filter has no allocator and
// still changes state.
STDMETHODIMP FloorSource::Pause() {
  SectionLock held(&lock_);
  if (state_ == State_Stopped && allocator_ != nullptr) {
    const HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP FloorSource::Run(REFERENCE_TIME) {
  SectionLock held(&lock_);
  if (state_ == State_Stopped) {
    // Pause enters the lock a second time on this thread, which a critical section permits.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  return S_OK;
}

// State changes finish within their own calls, so there is nothing to wait for and the timeout
// goes unused.
STDMETHODIMP FloorSource::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  SectionLock held(&lock_);
  *state = state_;
  return S_OK;
}

STDMETHODIMP FloorSource::SetSyncSource(IReferenceClock* clock) {
  SectionLock held(&lock_);
  // Taken before the old clock is released, so setting the same clock again cannot destroy it.
  if (clock != nullptr) clock->AddRef();
  ReleaseAndClear(&clock_);
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP FloorSource::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  SectionLock held(&lock_);
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  return S_OK;
}

STDMETHODIMP FloorSource::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = new (std::nothrow) PinEnumerator(this, 0);
  return *pins == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP FloorSource::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  if (std::wcscmp(id, kPinName) != 0) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = pin_;
  pin_->AddRef();
  return S_OK;
}

STDMETHODIMP FloorSource::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  SectionLock held(&lock_);
  std::memcpy(info->achName, name_, sizeof name_);
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP FloorSource::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  SectionLock held(&lock_);
  graph_ = graph;
  name_[0] = 0;
  // The terminator is written after each character, so the name is complete whichever test ends
  // the loop. Longer names are cut to MAX_FILTER_NAME - 1 characters, and a null name leaves it
  // empty.
  for (size_t i = 0; name != nullptr && name[i] != 0 && i + 1 < MAX_FILTER_NAME; ++i) {
    name_[i] = name[i];
    name_[i + 1] = 0;
  }
  return S_OK;
}

STDMETHODIMP FloorSource::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP FloorSource::SetFormat(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // Takes a plain WAVEFORMATEX only: a larger block, such as WAVEFORMATEXTENSIBLE, fails the size
  // test.
  if (type->pbFormat == nullptr || type->cbFormat != sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  SectionLock held(&lock_);
  // The peer agreed to the present format and the buffer was sized from it, so it cannot change
  // while connected.
  if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (type_.pUnk != nullptr) type_.pUnk->Release();
  type_ = *type;
  if (type_.pUnk != nullptr) type_.pUnk->AddRef();
  std::memcpy(&wave_, type->pbFormat, sizeof wave_);
  // The copied pointer still refers to the caller's block, so it is turned to the filter's own
  // copy.
  type_.pbFormat = reinterpret_cast<BYTE*>(&wave_);
  return S_OK;
}

// Needs the lock held. The steps after the receiver's acceptance can each fail, and the shared
// exit then undoes both sides of the connection.
HRESULT FloorSource::ConnectTo(IPin* receiver) {
  if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (type_.pbFormat == nullptr) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT hr = receiver->ReceiveConnection(pin_, &type_);
  if (FAILED(hr)) return hr;
  peer_ = receiver;
  peer_->AddRef();
  hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
  // Cleared so that ReleasePeer does not release whatever the failed call left there.
  if (FAILED(hr)) input_ = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&allocator_));
    if (FAILED(hr)) allocator_ = nullptr;
  }
  if (SUCCEEDED(hr)) {
    // For 48 kHz 16-bit stereo this asks for one buffer of 192000 bytes. A smaller grant is
    // refused, because Push counts on a full second fitting.
    ALLOCATOR_PROPERTIES request = {1, static_cast<LONG>(wave_.nAvgBytesPerSec), 1, 0};
    hr = allocator_->SetProperties(&request, &granted_);
    if (SUCCEEDED(hr) && granted_.cbBuffer < request.cbBuffer) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = input_->NotifyAllocator(allocator_, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  // The receiver has held its half of the connection since ReceiveConnection, so it is told to
  // drop it before the filter lets go.
  receiver->Disconnect();
  ReleasePeer();
  return hr;
}

void FloorSource::ReleasePeer() {
  ReleaseAndClear(&allocator_);
  ReleaseAndClear(&input_);
  ReleaseAndClear(&peer_);
  granted_ = ALLOCATOR_PROPERTIES{};
}

// Null data means end of stream, passed to the peer with blockCount unused. Without an allocator,
// or with a decommitted one, the push gives E_FAIL. No lock is held, so Stop can decommit while
// GetBuffer waits.
STDMETHODIMP FloorSource::Push(const BYTE* data, LONG blockCount) {
  if (data == nullptr) return peer_ == nullptr ? VFW_E_NOT_CONNECTED : peer_->EndOfStream();
  if (allocator_ == nullptr) return E_FAIL;
  IMediaSample* sample = nullptr;
  if (allocator_->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) return E_FAIL;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);

  // The caller keeps within the one buffer: the floor checks nothing.
  const LONG bytes = blockCount * wave_.nBlockAlign;
  // The start is read before Advance adds this sample's bytes. At 192000 bytes per second, 480
  // blocks of 4 bytes are 1920 bytes, which is 10 ms or 100000 units of reference time.
  const REFERENCE_TIME start = timeline_.Next();
  const REFERENCE_TIME stop =
      timeline_.Advance(static_cast<ULONGLONG>(bytes), wave_.nAvgBytesPerSec);
  StampSample(sample, bytes, start, stop, &type_, start == 0 ? TRUE : FALSE);
  std::memcpy(buffer, data, static_cast<size_t>(bytes));
  const HRESULT hr = input_->Receive(sample);
  // Once downstream has let go as well, the single buffer is free again; until then the next
  // GetBuffer waits.
  sample->Release();
  return hr;
}
