// The platform's memory allocator, offered as a downstream pin's own, with a step
// a test runs inside GetBuffer before the buffer is handed out, and buffers as
// large as a test wants.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>

#include "com_ptr.h"
#include "test_allocator.h"

class HookedAllocator : public TestAllocator {
 public:
  HookedAllocator() {
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     inner.PutVoid());
  }
  // Runs once, in the next GetBuffer.
  std::function<void()> beforeGetBuffer;
  // The least buffer size granted, whatever the request.
  LONG leastBuffer = 0;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cbBuffer = std::max(wanted.cbBuffer, leastBuffer);
    return inner->SetProperties(&wanted, actual);
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
    return inner->GetProperties(props);
  }
  STDMETHODIMP Commit() override { return inner->Commit(); }
  STDMETHODIMP Decommit() override { return inner->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override {
    if (beforeGetBuffer) std::exchange(beforeGetBuffer, nullptr)();
    return inner->GetBuffer(sample, start, stop, flags);
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return inner->ReleaseBuffer(sample); }

  ComPtr<IMemAllocator> inner;
};
