// A class deriving from StreamPersistence the way a filter does, with settable
// version, payload and results, and the state the tests look at. It lives on the
// test's stack: its count starts at 1 and a balanced test ends there.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/unknown_base.h"
#include "persist/stream_persistence.h"

// {2C7E5B14-6A93-4D0E-8F21-7B4C9E3A1D05}
inline constexpr GUID CLSID_TestPersistence = {
    0x2c7e5b14, 0x6a93, 0x4d0e, {0x8f, 0x21, 0x7b, 0x4c, 0x9e, 0x3a, 0x1d, 0x05}};

class TestPersistence : public StreamPersistence {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPersist) ||
        IsEqualGUID(riid, IID_IPersistStream))
      return HandOutInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }
  STDMETHODIMP GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = CLSID_TestPersistence;
    return S_OK;
  }

  LONG FormatVersion() override { return version; }
  LONG PayloadSizeMax() override { return payloadSizeMax; }
  HRESULT WritePayload(IStream* stream) override {
    ++payloadWrites;
    if (!payload.empty()) {
      const HRESULT hr = stream->Write(payload.data(), static_cast<ULONG>(payload.size()), nullptr);
      if (FAILED(hr)) return hr;
    }
    return writePayloadResult;
  }
  // Reads as many bytes as the payload holds and keeps them.
  HRESULT ReadPayload(IStream* stream) override {
    ++payloadReads;
    payloadRead.assign(payload.size(), 0);
    ULONG read = 0;
    if (!payload.empty()) {
      const HRESULT hr =
          stream->Read(payloadRead.data(), static_cast<ULONG>(payloadRead.size()), &read);
      if (FAILED(hr)) return hr;
    }
    payloadRead.resize(read);
    return readPayloadResult;
  }

  LONG FileVersion() const { return fileVersion; }
  void SetFileVersion(LONG value) { fileVersion = value; }
  void SetDirty(BOOL value) { dirty = value; }

  ULONG count = 1;
  LONG version = 0;
  LONG payloadSizeMax = 0;
  std::vector<BYTE> payload;  // what WritePayload writes and ReadPayload expects
  HRESULT writePayloadResult = S_OK;
  HRESULT readPayloadResult = S_OK;
  int payloadWrites = 0;
  int payloadReads = 0;
  std::vector<BYTE> payloadRead;
};

class StreamPersistenceTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(object.count, 1u) << "object references do not balance"; }
  TestPersistence object;
};
