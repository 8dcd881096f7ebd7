// A stream over a byte vector for persistence tests, standing in for the streams
// hosts hand to IPersistStream. It can fail a chosen Read or Write and can end
// early. Its reference count starts at 1 (the test's own reference) and is only
// counted: the test owns the object, so a balanced run ends at 1.
#pragma once

#include <atomic>
#include <vector>

#include "platform.h"
#include "platform/nth_call.h"

namespace platform {

class MemoryStream : public IStream {
 public:
  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

  // The bytes later reads see; the position goes back to 0.
  void SetContents(std::vector<BYTE> bytes);
  // Everything in the stream: what was loaded and what was written over it.
  const std::vector<BYTE>& Contents() const { return bytes_; }
  size_t Position() const { return position_; }

  // The nth Read (or Write) from now, 1 being the next, returns hr and moves no
  // bytes; later calls work again.
  void FailRead(int nth, HRESULT hr);
  void FailWrite(int nth, HRESULT hr);
  // Reads see the stream end at this offset: the read that reaches it delivers
  // fewer bytes than asked, later ones none.
  void EndAfter(size_t bytes);
  // The result of a read that delivers fewer bytes than asked: S_OK by default,
  // as memory streams give; some streams give S_FALSE.
  void SetShortReadResult(HRESULT hr) { shortReadResult_ = hr; }

  ULONG RefCount() const { return refCount_; }
  int ReadCalls() const { return readCalls_; }
  int WriteCalls() const { return writeCalls_; }

 private:
  std::atomic<ULONG> refCount_{1};
  std::vector<BYTE> bytes_;
  size_t position_ = 0;
  size_t end_ = SIZE_MAX;  // the early end, if any
  int readCalls_ = 0;
  int writeCalls_ = 0;
  NthCallCounter failingRead_;
  HRESULT failReadWith_ = S_OK;
  NthCallCounter failingWrite_;
  HRESULT failWriteWith_ = S_OK;
  HRESULT shortReadResult_ = S_OK;
};

}  // namespace platform
