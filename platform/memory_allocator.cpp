// Stands in for the platform's memory allocator (CLSID_MemoryAllocator): a fixed
// set of buffers, handed out as media samples only while committed. GetBuffer
// waits for a free buffer and gives up once the allocator is decommitted.
#include "platform/memory_allocator.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com_runtime.h"
#include "platform/failure_injection.h"

namespace {

// The platform's codes for the allocator's refusals.
constexpr HRESULT kBufferOverflow = MAKE_WS_HRESULT(0x8004020D);
constexpr HRESULT kBadAlign = MAKE_WS_HRESULT(0x8004020E);
constexpr HRESULT kAlreadyCommitted = MAKE_WS_HRESULT(0x8004020F);
constexpr HRESULT kBuffersOutstanding = MAKE_WS_HRESULT(0x80040210);
constexpr HRESULT kSampleTimeNotSet = MAKE_WS_HRESULT(0x80040249);
constexpr HRESULT kMediaTimeNotSet = MAKE_WS_HRESULT(0x80040251);
constexpr HRESULT kNoStopTime = MAKE_WS_HRESULT(0x00040270);

std::atomic<int> liveAllocators{0};

// Everything a push writes takes whole cache lines of its own: the sample and
// allocator objects (alignas), the buffers and the samples' format storage (these
// blocks). Left to the heap, a small block such as the format storage lands beside
// another stream's small blocks of the same size (its pin array, its format block),
// and two threads pushing two streams would take turns at one line.
constexpr size_t kCacheLine = 64;

constexpr size_t WholeLines(size_t bytes) {
  return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

void* CacheLineBlock(size_t bytes) {
  return std::aligned_alloc(kCacheLine, bytes != 0 ? WholeLines(bytes) : kCacheLine);
}

// A media type record in task memory, with its own format block and pUnk
// reference; null when the record cannot be allocated.
AM_MEDIA_TYPE* CopyToTaskMemory(const AM_MEDIA_TYPE& type) {
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  *copy = type;
  if (type.cbFormat != 0) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
    if (copy->pbFormat == nullptr) {
      CoTaskMemFree(copy);
      return nullptr;
    }
    std::memcpy(copy->pbFormat, type.pbFormat, type.cbFormat);
  } else {
    copy->pbFormat = nullptr;
  }
  if (copy->pUnk != nullptr) copy->pUnk->AddRef();
  return copy;
}

class MemoryAllocator;

// One buffer of the allocator. Its properties are the holder's alone while it is
// out, so they take no lock; they are cleared when it comes back.
class alignas(kCacheLine) Sample final : public IMediaSample {
 public:
  Sample(MemoryAllocator* owner, BYTE* buffer, LONG size)
      : owner_(owner), buffer_(buffer), size_(size), actualLength_(size) {}
  ~Sample() {
    ClearMediaType();
    std::free(formatStorage_);
  }

  // The allocator lends the sample out with one reference, the taker's.
  void LendOut() { refCount_ = 1; }
  // The next sample of the allocator's free list, while this one is in it.
  Sample* nextFree = nullptr;
  void Clear() {
    actualLength_ = size_;
    hasStart_ = hasStop_ = hasMediaTime_ = false;
    syncPoint_ = preroll_ = discontinuity_ = FALSE;
    ClearMediaType();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaSample)) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return size_; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!hasStart_) return kSampleTimeNotSet;
    *start = start_;
    if (!hasStop_) {
      *stop = start_ + 1;
      return kNoStopTime;
    }
    *stop = stop_;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    hasStart_ = start != nullptr;
    hasStop_ = hasStart_ && stop != nullptr;
    if (hasStart_) start_ = *start;
    if (hasStop_) stop_ = *stop;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL value) override {
    syncPoint_ = value;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL value) override {
    preroll_ = value;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return actualLength_; }
  STDMETHODIMP SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_) return kBufferOverflow;
    actualLength_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    if (!hasMediaType_) return S_FALSE;
    *type = CopyToTaskMemory(mediaType_);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) {
      ClearMediaType();
      return S_OK;
    }
    // The format block goes into storage kept from one use of the sample to the
    // next, so a source that stamps every sample with its type allocates only once.
    // The old contents need not move: the new block is copied in below.
    if (type->cbFormat > formatCapacity_) {
      void* grown = CacheLineBlock(type->cbFormat);
      if (grown == nullptr) return E_OUTOFMEMORY;
      std::free(formatStorage_);
      formatStorage_ = static_cast<BYTE*>(grown);
      formatCapacity_ = static_cast<ULONG>(WholeLines(type->cbFormat));
    }
    if (type->pUnk != nullptr) type->pUnk->AddRef();
    ClearMediaType();
    mediaType_ = *type;
    if (type->cbFormat != 0) {
      std::memcpy(formatStorage_, type->pbFormat, type->cbFormat);
      mediaType_.pbFormat = formatStorage_;
    } else {
      mediaType_.pbFormat = nullptr;
    }
    hasMediaType_ = true;
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL value) override {
    discontinuity_ = value;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!hasMediaTime_) return kMediaTimeNotSet;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (start == nullptr) {
      hasMediaTime_ = false;
      return S_OK;
    }
    if (stop == nullptr) return E_POINTER;
    hasMediaTime_ = true;
    mediaStart_ = *start;
    mediaStop_ = *stop;
    return S_OK;
  }

 private:
  MemoryAllocator* const owner_;
  BYTE* const buffer_;
  const LONG size_;
  std::atomic<ULONG> refCount_{0};
  LONG actualLength_;
  bool hasStart_ = false;
  bool hasStop_ = false;
  bool hasMediaTime_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  BOOL syncPoint_ = FALSE;
  BOOL preroll_ = FALSE;
  BOOL discontinuity_ = FALSE;
  // The media type set on the sample, its format block in formatStorage_, and a
  // reference on its pUnk.
  bool hasMediaType_ = false;
  AM_MEDIA_TYPE mediaType_{};
  BYTE* formatStorage_ = nullptr;
  ULONG formatCapacity_ = 0;

  void ClearMediaType() {
    if (hasMediaType_ && mediaType_.pUnk != nullptr) mediaType_.pUnk->Release();
    hasMediaType_ = false;
  }
};

class alignas(kCacheLine) MemoryAllocator final : public IMemAllocator {
 public:
  MemoryAllocator() { ++liveAllocators; }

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
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    const LONG align = request->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0) return kBadAlign;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
      return E_INVALIDARG;
    }
    if (platform::PlatformCallFails("IMemAllocator::SetProperties")) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> hold(mutex_);
    if (committed_) return kAlreadyCommitted;
    // Decommitted, but buffers from before are still out.
    if (memory_ != nullptr) return kBuffersOutstanding;
    // Prefix and buffer together fill whole alignment units.
    const int64_t units =
        (static_cast<int64_t>(request->cbBuffer) + request->cbPrefix + align - 1) / align;
    const int64_t granted = units * align - request->cbPrefix;
    if (granted > 0x7FFFFFFF) return E_INVALIDARG;
    properties_ = *request;
    properties_.cbBuffer = static_cast<LONG>(granted);
    propertiesSet_ = true;
    *actual = properties_;
    return S_OK;
  }

  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    if (properties == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    *properties = properties_;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!propertiesSet_) return VFW_E_SIZENOTSET;
    if (platform::PlatformCallFails("IMemAllocator::Commit")) return E_OUTOFMEMORY;
    if (committed_) return S_OK;
    // Buffers still out from before the last decommit are used again.
    if (memory_ == nullptr) {
      const HRESULT hr = AllocateBuffers();
      if (FAILED(hr)) return hr;
    }
    committed_ = true;
    return S_OK;
  }

  STDMETHODIMP Decommit() override {
    std::lock_guard<std::mutex> hold(mutex_);
    committed_ = false;
    // Waiters in GetBuffer give up now.
    bufferFreed_.notify_all();
    FreeBuffersIfAllReturned();
    return S_OK;
  }

  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    Sample* taken = nullptr;
    if (platform::PlatformCallFails("IMemAllocator::GetBuffer")) return VFW_E_NOT_COMMITTED;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      for (;;) {
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (firstFree_ != nullptr) break;
        if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
        bufferFreed_.wait(hold);
      }
      taken = firstFree_;
      firstFree_ = taken->nextFree;
      --freeCount_;
    }
    // An outstanding sample keeps its allocator alive.
    AddRef();
    taken->LendOut();
    if (start != nullptr) taken->SetTime(start, stop);
    *sample = taken;
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    Sample* returned = static_cast<Sample*>(sample);
    returned->Clear();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      PutFree(returned);
      bufferFreed_.notify_one();
      if (!committed_) FreeBuffersIfAllReturned();
    }
    Release();
    return S_OK;
  }

 private:
  ~MemoryAllocator() {
    // Every sample is back: an outstanding one would hold a reference.
    for (Sample* s : samples_) delete s;
    std::free(memory_);
    --liveAllocators;
  }

  // One block for all buffers, each buffer starting on an alignment boundary
  // after its prefix.
  HRESULT AllocateBuffers() {
    const LONG count = properties_.cBuffers;
    const SIZE_T stride = static_cast<SIZE_T>(properties_.cbPrefix) + properties_.cbBuffer;
    memory_ = static_cast<BYTE*>(CacheLineBlock(stride * count + properties_.cbAlign));
    if (memory_ == nullptr) return E_OUTOFMEMORY;
    const uintptr_t align = static_cast<uintptr_t>(properties_.cbAlign);
    BYTE* base = memory_;
    while ((reinterpret_cast<uintptr_t>(base) + properties_.cbPrefix) % align != 0) ++base;
    for (LONG i = 0; i < count; ++i) {
      auto* s = new (std::nothrow)
          Sample(this, base + i * stride + properties_.cbPrefix, properties_.cbBuffer);
      if (s == nullptr) {
        // None of them is out yet: give back what was made.
        FreeBuffersIfAllReturned();
        return E_OUTOFMEMORY;
      }
      samples_.push_back(s);
      PutFree(s);
    }
    return S_OK;
  }

  // With the mutex held.
  void PutFree(Sample* sample) {
    sample->nextFree = firstFree_;
    firstFree_ = sample;
    ++freeCount_;
  }

  // With the mutex held.
  void FreeBuffersIfAllReturned() {
    if (freeCount_ != samples_.size()) return;
    for (Sample* s : samples_) delete s;
    samples_.clear();
    firstFree_ = nullptr;
    freeCount_ = 0;
    std::free(memory_);
    memory_ = nullptr;
  }

  std::atomic<ULONG> refCount_{0};
  std::mutex mutex_;
  std::condition_variable bufferFreed_;
  ALLOCATOR_PROPERTIES properties_ = {0, 0, 0, 0};
  bool propertiesSet_ = false;
  bool committed_ = false;
  BYTE* memory_ = nullptr;
  std::vector<Sample*> samples_;
  // The samples not handed out, linked through the samples themselves so that
  // taking and returning one writes only the allocator and the sample.
  Sample* firstFree_ = nullptr;
  size_t freeCount_ = 0;
};

STDMETHODIMP_(ULONG) Sample::Release() {
  const ULONG count = --refCount_;
  // The last reference returns the buffer instead of destroying it.
  if (count == 0) owner_->ReleaseBuffer(this);
  return count;
}

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* allocator = new (std::nothrow) MemoryAllocator;
  if (allocator == nullptr) return E_OUTOFMEMORY;
  allocator->AddRef();
  const HRESULT hr = allocator->QueryInterface(riid, ppv);
  allocator->Release();
  return hr;
}

}  // namespace

namespace platform {

void RegisterMemoryAllocator() {
  RegisterClassObject(CLSID_MemoryAllocator, CreateMemoryAllocator);
}

int LiveMemoryAllocators() { return liveAllocators; }

}  // namespace platform
