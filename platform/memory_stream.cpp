// A byte-vector IStream for persistence tests; see memory_stream.h.
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstdint>

#include "platform/failure_injection.h"

namespace platform {

// All three accepted interfaces lie on one inheritance chain, so a single IStream pointer serves
// each of them. Success adds a reference that the caller has to release.
STDMETHODIMP MemoryStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ISequentialStream) &&
      !IsEqualGUID(riid, IID_IStream)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IStream*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) MemoryStream::AddRef() { return ++refCount_; }

STDMETHODIMP_(ULONG) MemoryStream::Release() { return --refCount_; }

STDMETHODIMP MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  ++readCalls_;
  // Injected failures come before any byte moves, so the position stays put and the same bytes can
  // be read again.
  if (failingRead_.Fails()) return failReadWith_;
  if (PlatformCallFails("IStream::Read")) return STG_E_READFAULT;
  if (pv == nullptr) return E_POINTER;
  size_t end = std::min(bytes_.size(), end_);
  // With 10 bytes, an early end of 6 and position 4, a request for 8 gets 2 and returns
  // shortReadResult_. The comparison keeps the unsigned subtraction from wrapping when a seek went
  // past the end.
  size_t available = position_ < end ? end - position_ : 0;
  ULONG count = static_cast<ULONG>(std::min<size_t>(cb, available));
  if (count != 0) std::memcpy(pv, bytes_.data() + position_, count);
  position_ += count;
  if (pcbRead != nullptr) *pcbRead = count;
  return count < cb ? shortReadResult_ : S_OK;
}

STDMETHODIMP MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten != nullptr) *pcbWritten = 0;
  ++writeCalls_;
  if (failingWrite_.Fails()) return failWriteWith_;
  if (PlatformCallFails("IStream::Write")) return STG_E_MEDIUMFULL;
  if (pv == nullptr) return E_POINTER;
  // The vector only grows, so overwriting the middle keeps the tail. Writing 2 bytes at position 6
  // of a 4-byte stream makes it 8 long, with zeros at offsets 4 and 5.
  if (bytes_.size() < position_ + cb) bytes_.resize(position_ + cb);
  if (cb != 0) std::memcpy(bytes_.data() + position_, pv, cb);
  position_ += cb;
  if (pcbWritten != nullptr) *pcbWritten = cb;
  return S_OK;
}

STDMETHODIMP MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  LONGLONG from;
  switch (origin) {
    case STREAM_SEEK_SET:
      from = 0;
      break;
    case STREAM_SEEK_CUR:
      from = static_cast<LONGLONG>(position_);
      break;
    case STREAM_SEEK_END:
      // The end here is the full size; an early end set by EndAfter limits reads only.
      from = static_cast<LONGLONG>(bytes_.size());
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // Before the start is refused; past the end is allowed, and reads there give nothing.
  if (move.QuadPart < -from || move.QuadPart > INT64_MAX - from) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<size_t>(from + move.QuadPart);
  if (newPosition != nullptr) newPosition->QuadPart = position_;
  return S_OK;
}

// Call counts, armed failures and the early end survive new contents.
void MemoryStream::SetContents(std::vector<BYTE> bytes) {
  bytes_ = std::move(bytes);
  position_ = 0;
}

// An nth of 0 disarms the failure.
void MemoryStream::FailRead(int nth, HRESULT hr) {
  failingRead_.Arm(nth);
  failReadWith_ = hr;
}

void MemoryStream::FailWrite(int nth, HRESULT hr) {
  failingWrite_.Arm(nth);
  failWriteWith_ = hr;
}

void MemoryStream::EndAfter(size_t bytes) { end_ = bytes; }

}  // namespace platform
