#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> bytesInUse{0};
std::atomic<long long> blocksInUse{0};
std::atomic<long long> blocksTaken{0};

void* Counted(void* block) {
  if (block != nullptr) {
    bytesInUse += static_cast<long long>(malloc_usable_size(block));
    ++blocksInUse;
    ++blocksTaken;
  }
  return block;
}

void Uncount(void* block) {
  if (block == nullptr) return;
  bytesInUse -= static_cast<long long>(malloc_usable_size(block));
  --blocksInUse;
}

}  // namespace

long long HeapBytesInUse() { return bytesInUse; }
long long HeapBlocksInUse() { return blocksInUse; }
long long HeapBlocksTaken() { return blocksTaken; }

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size) { return Counted(__real_malloc(size)); }
void* __wrap_calloc(size_t count, size_t size) { return Counted(__real_calloc(count, size)); }
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return Counted(__real_aligned_alloc(alignment, size));
}
void* __wrap_realloc(void* block, size_t size) {
  // The block may move, or be freed (size 0); a failed realloc keeps it as it was.
  const size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __real_realloc(block, size);
  if (moved == nullptr) {
    if (size != 0 || block == nullptr) return nullptr;
    bytesInUse -= static_cast<long long>(before);
    --blocksInUse;
    return nullptr;
  }
  bytesInUse += static_cast<long long>(malloc_usable_size(moved)) - static_cast<long long>(before);
  if (block == nullptr) ++blocksInUse;
  ++blocksTaken;
  return moved;
}
void __wrap_free(void* block) {
  Uncount(block);
  __real_free(block);
}
}

// operator new in the C++ runtime takes its blocks with the runtime's own malloc,
// which no wrapper sees: these take them through the wrapped one. The stand-ins'
// nothrow forms allocate through the throwing ones.
namespace {

void* NewBlock(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* NewAlignedBlock(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* block = std::aligned_alloc(alignment, rounded != 0 ? rounded : alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void* operator new(std::size_t size, std::align_val_t align) {
  return NewAlignedBlock(size, align);
}
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
