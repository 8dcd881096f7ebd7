// Stands in for the COM task allocator (CoTaskMemAlloc, CoTaskMemFree) over
// malloc and free, and replaces the global nothrow operator new so that both can
// be made to fail on demand.
#include "platform/task_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform.h"
#include "platform/failure_injection.h"
#include "platform/nth_call.h"

namespace {

platform::NthCallCounter allocations;
std::atomic<int> blocksInUse{0};

// Counts one allocation with the allocation failure and the process-wide one;
// true when either chose it to fail.
bool ThisAllocationFails(const char* call) {
  const bool allocationFails = allocations.Fails();
  const bool callFails = platform::PlatformCallFails(call);
  return allocationFails || callFails;
}

}  // namespace

namespace platform {

void FailAllocation(int nth) { allocations.Arm(nth); }

void ClearAllocationFault() { allocations.Disarm(); }

bool AllocationFailureHit() { return allocations.Hit(); }

int AllocationsSinceArmed() { return allocations.Counted(); }

int TaskMemoryBlocksInUse() { return blocksInUse; }

}  // namespace platform

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
  if (ThisAllocationFails("CoTaskMemAlloc")) return nullptr;
  // A zero-byte request still gets a block of its own, as from the COM allocator.
  void* block = std::malloc(cb != 0 ? cb : 1);
  if (block != nullptr) ++blocksInUse;
  return block;
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  --blocksInUse;
  std::free(pv);
}

// The framework reports allocation failure wherever it allocates with nothrow new.
// The memory itself comes from the throwing forms, so the sanitizer still pairs
// every block with its delete and reports leaks.
namespace {

template <typename Allocate>
void* NothrowAllocation(const char* call, Allocate allocate) noexcept {
  if (ThisAllocationFails(call)) return nullptr;
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NothrowAllocation("operator new (nothrow)", [=] { return ::operator new(size); });
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NothrowAllocation("operator new[] (nothrow)", [=] { return ::operator new[](size); });
}

// Over-aligned objects come through these.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NothrowAllocation("operator new (aligned, nothrow)",
                           [=] { return ::operator new(size, align); });
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NothrowAllocation("operator new[] (aligned, nothrow)",
                           [=] { return ::operator new[](size, align); });
}
