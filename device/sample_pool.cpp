/*
 * Implements a memory allocator that lends a fixed set of media samples. SetProperties fixes sizes
 * and count, Commit allocates the memory and fills a free list, GetBuffer takes the head of that
 * list, and the sample's last Release puts it back through ReleaseBuffer. The list, the counters
 * and the committed state are shared between threads and change under the pool's lock, while a
 * sample's own properties do not. Each sample that is out holds a reference on the pool, so the
 * memory outlives every holder.
 */
#include "device/sample_pool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/media_type.h"
#include "base/result_macros.h"
#include "base/section_lock.h"
#include "base/unknown_base.h"
#include "feed/owned_handle.h"

namespace {

class SamplePool;

// One buffer of the pool. Its properties are its holder's alone while it is out,
// so they take no lock; they are cleared when it comes back.
class PoolSample final : public IMediaSample {
 public:
  // Ties the sample to its slice of the pool's memory. This happens once per allocation; later
  // loans reuse the same pointer and size.
  void Lend(SamplePool* owner, BYTE* buffer, LONG size) {
    owner_ = owner;
    buffer_ = buffer;
    size_ = size;
    Clear();
  }
  void Clear() {
    // A fresh sample counts as full until its holder sets a shorter length.
    actualLength_ = size_;
    // Only the flag for the media type is dropped. The record itself stays, so SetMediaType can
    // compare against it on the next loan.
    hasStart_ = hasStop_ = hasMediaTime_ = hasMediaType_ = false;
    syncPoint_ = preroll_ = discontinuity_ = FALSE;
  }
  // Sets the count instead of raising it: a sample on the free list has none, and its new holder
  // owns the first.
  void TakeOut() { refCount_ = 1; }
  PoolSample* nextFree = nullptr;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaSample)) {
      return HandOutInterface(this, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override {
    RETURN_HR_IF_NULL(E_POINTER, buffer);
    *buffer = buffer_;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return size_; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    // The outputs are left untouched when no time was set.
    if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    *stop = hasStop_ ? stop_ : start_ + 1;
    return hasStop_ ? S_OK : VFW_S_NO_STOP_TIME;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // A null start clears both times, and a stop without a start is ignored.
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
    // Zero and the full size are both accepted, and a refused length leaves the old one in place.
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actualLength_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
    RETURN_HR_IF_NULL(E_POINTER, type);
    *type = nullptr;
    // S_FALSE with a null type tells the receiver that the format has not changed.
    if (!hasMediaType_) return S_FALSE;
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
    if (FAILED(CopyMediaTypeRecordChecked(copy, &mediaType_))) {
      CoTaskMemFree(copy);
      return E_OUTOFMEMORY;
    }
    *type = copy;
    return S_OK;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) {
      hasMediaType_ = false;
      return S_OK;
    }
    // The type kept from an earlier use is taken again without a copy: a source
    // that marks every run's first sample with its type copies it once.
    if (!mediaType_.Equals(*type)) {
      MediaType copy;
      // The copy is made aside first, so a failure leaves the kept type and its flag as they were.
      RETURN_IF_FAILED(CopyMediaTypeRecordChecked(&copy, type));
      SwapMediaTypeRecords(&mediaType_, &copy);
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
    if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (start == nullptr) {
      hasMediaTime_ = false;
      return S_OK;
    }
    // Checked before anything is stored, so a start without a stop changes nothing.
    RETURN_HR_IF_NULL(E_POINTER, stop);
    hasMediaTime_ = true;
    mediaStart_ = *start;
    mediaStop_ = *stop;
    return S_OK;
  }

 private:
  SamplePool* owner_ = nullptr;
  BYTE* buffer_ = nullptr;
  LONG size_ = 0;
  std::atomic<ULONG> refCount_{0};
  LONG actualLength_ = 0;
  bool hasStart_ = false;
  bool hasStop_ = false;
  bool hasMediaTime_ = false;
  bool hasMediaType_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  BOOL syncPoint_ = FALSE;
  BOOL preroll_ = FALSE;
  BOOL discontinuity_ = FALSE;
  MediaType mediaType_;
};

class SamplePool final : public IMemAllocator, public CountedObject {
 public:
  SamplePool() { InitializeCriticalSection(&lock_); }
  // Kept apart from the constructor because making the event can fail and a constructor has no
  // result to return.
  HRESULT Init() {
    freed_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return freed_ ? S_OK : LastErrorResult();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMemAllocator)) {
      return HandOutInterface(this, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone by the return.
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    const LONG align = request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and is refused.
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) {
      return E_INVALIDARG;
    }
    SectionLock hold(&lock_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    // Samples that are out still point into the old memory, which is freed below.
    if (out_ != 0) return VFW_E_BUFFERS_OUTSTANDING;
    // Prefix and buffer together fill whole alignment units.
    const int64_t units =
        (static_cast<int64_t>(request->cbBuffer) + request->cbPrefix + align - 1) / align;
    // With a buffer of 1000, a prefix of 4 and an alignment of 16, units is 1019 / 16 = 63, so 63
    // * 16 - 4 = 1004 bytes are granted.
    const int64_t granted = units * align - request->cbPrefix;
    if (granted > 0x7FFFFFFF || units * align * request->cBuffers > 0x7FFFFFFF) {
      return E_INVALIDARG;
    }
    // The old memory has the old sizes; dropping it makes the next Commit allocate anew.
    FreeBuffers();
    properties_ = *request;
    properties_.cbBuffer = static_cast<LONG>(granted);
    *actual = properties_;
    return S_OK;
  }

  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    RETURN_HR_IF_NULL(E_POINTER, properties);
    SectionLock hold(&lock_);
    *properties = properties_;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    SectionLock hold(&lock_);
    if (properties_.cBuffers == 0) return VFW_E_SIZENOTSET;
    // Memory survives a Decommit, so committing again with the same properties allocates nothing.
    if (samples_ == nullptr) RETURN_IF_FAILED(AllocateBuffers());
    committed_ = true;
    return S_OK;
  }

  STDMETHODIMP Decommit() override {
    SectionLock hold(&lock_);
    // Nothing is freed here: samples still out stay valid and return to the free list later.
    committed_ = false;
    // A waiter sees it and passes the wake on to the next.
    if (waiters_ > 0) SetEvent(freed_.Get());
    return S_OK;
  }

  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override {
    RETURN_HR_IF_NULL(E_POINTER, sample);
    *sample = nullptr;
    PoolSample* taken = nullptr;
    {
      SectionLock hold(&lock_);
      // The condition is tested again after each wait, because another thread may have taken the
      // buffer before this one got the lock back.
      while (committed_ && free_ == nullptr && (flags & AM_GBF_NOWAIT) == 0) {
        // Counted before the lock is left, so that a return or a Decommit from then on sees a
        // waiter and sets the event.
        ++waiters_;
        LeaveCriticalSection(&lock_);
        WaitForSingleObject(freed_.Get(), INFINITE);
        EnterCriticalSection(&lock_);
        --waiters_;
      }
      if (!committed_) {
        // The event releases one thread per set, so each waiter that leaves sets it for the next.
        if (waiters_ > 0) SetEvent(freed_.Get());
        return VFW_E_NOT_COMMITTED;
      }
      // Only a caller that passed AM_GBF_NOWAIT gets here with an empty list.
      if (free_ == nullptr) return VFW_E_TIMEOUT;
      taken = free_;
      free_ = taken->nextFree;
      ++out_;
    }
    // An outstanding sample keeps its allocator alive.
    AddRef();
    taken->TakeOut();
    if (start != nullptr) taken->SetTime(start, stop);
    *sample = taken;
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
    RETURN_HR_IF_NULL(E_POINTER, sample);
    auto* returned = static_cast<PoolSample*>(sample);
    // Cleared before it joins the list, since from then on another thread may take it.
    returned->Clear();
    {
      SectionLock hold(&lock_);
      returned->nextFree = free_;
      free_ = returned;
      --out_;
      if (waiters_ > 0) SetEvent(freed_.Get());
    }
    // Drops the reference GetBuffer took. It comes last and outside the lock, because it may
    // destroy the pool and the lock with it.
    Release();
    return S_OK;
  }

 private:
  ~SamplePool() {
    // Every sample is back: an outstanding one holds a reference.
    FreeBuffers();
    DeleteCriticalSection(&lock_);
  }

  // Under the lock: one block for every buffer, each starting on an alignment
  // boundary after its prefix.
  HRESULT AllocateBuffers() {
    const LONG count = properties_.cBuffers;
    // SetProperties made prefix plus buffer a multiple of the alignment, so once the first buffer
    // is aligned the others are too.
    const size_t stride = static_cast<size_t>(properties_.cbPrefix) + properties_.cbBuffer;
    // The extra alignment unit leaves room to move the base up to the first fitting address.
    memory_ = new (std::nothrow) BYTE[stride * count + properties_.cbAlign];
    samples_ = new (std::nothrow) PoolSample[count];
    if (memory_ == nullptr || samples_ == nullptr) {
      // One of the two allocations may have succeeded; deleting the null one does nothing.
      FreeBuffers();
      return E_OUTOFMEMORY;
    }
    const uintptr_t align = static_cast<uintptr_t>(properties_.cbAlign);
    BYTE* base = memory_;
    while ((reinterpret_cast<uintptr_t>(base) + properties_.cbPrefix) % align != 0) ++base;
    for (LONG i = 0; i < count; ++i) {
      samples_[i].Lend(this, base + i * stride + properties_.cbPrefix, properties_.cbBuffer);
      // Chains the samples in index order, and the last one ends the list.
      samples_[i].nextFree = i + 1 < count ? &samples_[i + 1] : nullptr;
    }
    free_ = &samples_[0];
    return S_OK;
  }

  // Under the lock, with no buffer out.
  void FreeBuffers() {
    delete[] samples_;
    delete[] memory_;
    samples_ = nullptr;
    memory_ = nullptr;
    free_ = nullptr;
  }

  std::atomic<ULONG> refCount_{0};
  CRITICAL_SECTION lock_;
  OwnedHandle freed_;  // auto-reset: a buffer came back, or the pool was decommitted
  // A count of zero buffers means that no sizes have been set, and Commit refuses it.
  ALLOCATOR_PROPERTIES properties_ = {0, 0, 0, 0};
  bool committed_ = false;
  BYTE* memory_ = nullptr;
  PoolSample* samples_ = nullptr;
  PoolSample* free_ = nullptr;
  // Samples now lent; SetProperties refuses to run until this is back to zero.
  LONG out_ = 0;
  LONG waiters_ = 0;
};

STDMETHODIMP_(ULONG) PoolSample::Release() {
  const ULONG count = --refCount_;
  // The last reference returns the buffer instead of destroying it.
  if (count == 0) owner_->ReleaseBuffer(this);
  // Uses the local only: returning the buffer may have destroyed the pool and this sample with it.
  return count;
}

}  // namespace

HRESULT CreateSamplePool(IMemAllocator** allocator) {
  *allocator = nullptr;
  auto* pool = new (std::nothrow) SamplePool;
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, pool);
  // The count starts at zero, so this reference is the caller's, and on failure the Release below
  // destroys the pool.
  pool->AddRef();
  const HRESULT hr = pool->Init();
  if (FAILED(hr)) {
    pool->Release();
    return hr;
  }
  *allocator = pool;
  return S_OK;
}
