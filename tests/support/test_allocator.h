// An IMemAllocator for tests: a downstream pin's own allocator whose answers a
// test sets and whose calls and references it reads. It hands out no samples.
// It lives on the test's stack and is never deleted through its count.
#pragma once

#include <atomic>
#include <vector>

#include "platform.h"

class TestAllocator : public IMemAllocator {
 public:
  // Settings. SetProperties grants the request, or `granted` when overrideGrant is set.
  HRESULT setPropertiesResult = S_OK;
  bool overrideGrant = false;
  ALLOCATOR_PROPERTIES granted = {0, 0, 0, 0};
  HRESULT commitResult = S_OK;
  HRESULT decommitResult = S_OK;
  // GetBuffer's answer; it never hands out a sample.
  HRESULT getBufferResult = VFW_E_NOT_COMMITTED;

  // What happened.
  std::vector<ALLOCATOR_PROPERTIES> requests;
  int commits = 0;
  int decommits = 0;
  LONG References() const { return refCount; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMemAllocator)) {
      *ppv = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
  STDMETHODIMP_(ULONG) Release() override { return --refCount; }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    requests.push_back(*request);
    if (FAILED(setPropertiesResult)) return setPropertiesResult;
    properties = overrideGrant ? granted : *request;
    *actual = properties;
    return setPropertiesResult;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
    if (props == nullptr) return E_POINTER;
    *props = properties;
    return S_OK;
  }
  STDMETHODIMP Commit() override {
    ++commits;
    return commitResult;
  }
  STDMETHODIMP Decommit() override {
    ++decommits;
    return decommitResult;
  }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    if (sample != nullptr) *sample = nullptr;
    return getBufferResult;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_UNEXPECTED; }

 private:
  std::atomic<LONG> refCount{0};
  ALLOCATOR_PROPERTIES properties = {0, 0, 0, 0};
};
