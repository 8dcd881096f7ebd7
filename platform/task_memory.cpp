// Stands in for the COM task allocator (CoTaskMemAlloc, CoTaskMemFree) over
// malloc and free, and replaces the global nothrow operator new so that both can
// be made to fail on demand.
#include "platform/task_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform.h"

namespace {

std::atomic<int> failOrdinal{0};  // 0: disarmed
std::atomic<int> counted{0};
std::atomic<bool> failureHit{false};
std::atomic<int> blocksInUse{0};

// Counts one allocation while armed; true for the one chosen to fail.
bool ThisAllocationFails() {
  int target = failOrdinal.load();
  if (target == 0) return false;
  if (counted.fetch_add(1) + 1 != target) return false;
  failureHit = true;
  return true;
}

}  // namespace

namespace platform {

void FailAllocation(int nth) {
  failOrdinal = 0;
  counted = 0;
  failureHit = false;
  failOrdinal = nth;
}

void ClearAllocationFault() { failOrdinal = 0; }

bool AllocationFailureHit() { return failureHit; }

int AllocationsSinceArmed() { return counted; }

int TaskMemoryBlocksInUse() { return blocksInUse; }

}  // namespace platform

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
  if (ThisAllocationFails()) return nullptr;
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
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ThisAllocationFails()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (ThisAllocationFails()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

// Over-aligned objects come through these.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (ThisAllocationFails()) return nullptr;
  try {
    return ::operator new(size, align);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (ThisAllocationFails()) return nullptr;
  try {
    return ::operator new[](size, align);
  } catch (...) {
    return nullptr;
  }
}
