#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform.h"

namespace {

std::atomic<long long> bytesInUse{0};
std::atomic<long long> blocksInUse{0};

void* Counted(void* block) {
  if (block != nullptr) {
    bytesInUse += static_cast<long long>(malloc_usable_size(block));
    ++blocksInUse;
  }
  return block;
}

void Uncount(void* block) {
  if (block == nullptr) return;
  bytesInUse -= static_cast<long long>(malloc_usable_size(block));
  --blocksInUse;
}

void* CountedNew(std::size_t size) {
  void* block = Counted(std::malloc(size != 0 ? size : 1));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* CountedAlignedNew(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* block = Counted(std::aligned_alloc(alignment, rounded != 0 ? rounded : alignment));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void CountedDelete(void* block) {
  Uncount(block);
  std::free(block);
}

}  // namespace

long long HeapBytesInUse() { return bytesInUse; }
long long HeapBlocksInUse() { return blocksInUse; }

// The throwing forms; the stand-ins' nothrow forms allocate through them.
void* operator new(std::size_t size) { return CountedNew(size); }
void* operator new[](std::size_t size) { return CountedNew(size); }
void operator delete(void* block) noexcept { CountedDelete(block); }
void operator delete[](void* block) noexcept { CountedDelete(block); }
void operator delete(void* block, std::size_t) noexcept { CountedDelete(block); }
void operator delete[](void* block, std::size_t) noexcept { CountedDelete(block); }
void* operator new(std::size_t size, std::align_val_t align) { return CountedAlignedNew(size, align); }
void operator delete(void* block, std::align_val_t) noexcept { CountedDelete(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { CountedDelete(block); }

// The task-memory stand-in allocates with malloc, so its blocks have usable sizes.
extern "C" {
LPVOID __real_CoTaskMemAlloc(SIZE_T cb);
void __real_CoTaskMemFree(LPVOID pv);
LPVOID __wrap_CoTaskMemAlloc(SIZE_T cb) { return Counted(__real_CoTaskMemAlloc(cb)); }
void __wrap_CoTaskMemFree(LPVOID pv) {
  Uncount(pv);
  __real_CoTaskMemFree(pv);
}
}
