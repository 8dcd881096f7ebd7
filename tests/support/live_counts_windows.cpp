// The platform's task memory keeps no count of its own: a malloc spy, registered
// before the first test, counts the blocks allocated and not yet freed, as the
// platform tracks them for the spy (a block reallocated or freed while the spy
// is in place leaves the list).
#include "base/unknown_base.h"
#include "live_counts.h"

namespace {

class TaskMemorySpy : public IMallocSpy {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMallocSpy)) {
      *ppv = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A static object that lives as long as the program.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override { return request; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    if (actual != nullptr) InterlockedIncrement(&blocks_);
    return actual;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL spyed) override {
    if (request != nullptr && spyed) InterlockedDecrement(&blocks_);
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  // The platform holds its allocator's lock from PreRealloc to PostRealloc.
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest,
                                      BOOL spyed) override {
    reallocLeavesList_ = request != nullptr && spyed;
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override {
    if (reallocLeavesList_) InterlockedDecrement(&blocks_);
    if (actual != nullptr) InterlockedIncrement(&blocks_);
    return actual;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  LONG Blocks() { return InterlockedCompareExchange(&blocks_, 0, 0); }

 private:
  LONG blocks_ = 0;
  bool reallocLeavesList_ = false;
};

TaskMemorySpy* Spy() {
  static TaskMemorySpy spy;
  static const bool registered = SUCCEEDED(CoRegisterMallocSpy(&spy));
  return registered ? &spy : nullptr;
}

}  // namespace

std::vector<LiveCount> LiveCounts() {
  std::vector<LiveCount> counts = {{"live objects (ActiveObjectCount)", ActiveObjectCount}};
  if (TaskMemorySpy* spy = Spy()) counts.push_back({"task-memory blocks in use", spy->Blocks()});
  return counts;
}
