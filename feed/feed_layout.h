// The layout of the section that a device feed and the capture devices share (the
// names of the kernel objects they meet in are each device's own: device_names.h).
//
// Every field is a 32-bit word at a fixed offset, so a 32-bit and a 64-bit process
// see the same layout, and every access to a header word is atomic (lock-free in
// both bitnesses). Anything in the session may map the section and write anything:
// readers treat every word as untrusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace feed {

// "WSDF" read as a little-endian word.
constexpr uint32_t kMagic = 0x46445357u;
constexpr uint32_t kLayoutVersion = 1;

constexpr uint32_t kHeaderBytes = 4096;
// A power of two, so that positions counted modulo 2^32 map onto it.
constexpr uint32_t kRingBytes = 4u << 20;
constexpr uint32_t kSectionBytes = kHeaderBytes + kRingBytes;
// The most the feed writes before it publishes the new position; a reader whose
// copy is more than the ring less this behind may have been overwritten.
constexpr uint32_t kMaxChunkBytes = 256u << 10;
constexpr uint32_t kReaderSlots = 32;
// Room for a WAVEFORMATEXTENSIBLE.
constexpr uint32_t kFormatWords = 10;
constexpr uint32_t kMaxFormatBytes = kFormatWords * 4;

static_assert((kRingBytes & (kRingBytes - 1)) == 0, "the ring's size divides 2^32");
static_assert(kMaxChunkBytes < kRingBytes / 4, "a chunk leaves readers room behind the writer");

enum StreamState : uint32_t { kStreamLive = 1, kStreamEnded = 2 };
enum SlotState : uint32_t { kSlotFree = 0, kSlotPaused = 1, kSlotRunning = 2 };

struct ReaderSlot {
  uint32_t state;        // SlotState
  uint32_t claim;        // bumped by each device that takes the slot
  uint32_t heartbeatMs;  // the holder's last sign of life: milliseconds of the performance counter
  uint32_t reserved;
};

struct SectionHeader {
  uint32_t magic;  // 0 until a feed has taken the section
  uint32_t version;
  uint32_t headerBytes;
  uint32_t ringBytes;
  // The stream record, rewritten by the feed while streamSeq is odd.
  uint32_t streamSeq;
  uint32_t streamId;     // 1, 2, ... for each stream begun; 0 before the first
  uint32_t streamState;  // StreamState
  uint32_t streamStart;  // position of the stream's first byte
  uint32_t formatBytes;
  uint32_t format[kFormatWords];  // WAVEFORMATEX or WAVEFORMATEXTENSIBLE bytes
  uint32_t reserved0[13];
  // Bytes written since the section was made, modulo 2^32; on a line of its own,
  // as it changes with every block.
  uint32_t writePos;
  uint32_t reserved1[15];
  ReaderSlot slots[kReaderSlots];
};

static_assert(sizeof(ReaderSlot) == 16, "a slot is four words");
static_assert(offsetof(SectionHeader, streamSeq) == 16, "the stream record follows the sizes");
static_assert(offsetof(SectionHeader, format) == 36, "the format follows its length");
static_assert(offsetof(SectionHeader, writePos) == 128, "the write position has its own line");
static_assert(offsetof(SectionHeader, slots) == 192, "the slots follow the write position");
static_assert(sizeof(SectionHeader) == 704 && sizeof(SectionHeader) <= kHeaderBytes,
              "the header fits its page, the same in both bitnesses");

// The ring's bytes, after the header page.
inline uint8_t* RingOf(void* section) { return static_cast<uint8_t*>(section) + kHeaderBytes; }
inline const uint8_t* RingOf(const void* section) {
  return static_cast<const uint8_t*>(section) + kHeaderBytes;
}

// Positions count bytes modulo 2^32: the distance from a to b, b at or after a.
inline uint32_t Distance(uint32_t from, uint32_t to) { return to - from; }

// Atomic access to the words of a section: other processes read and write them at
// the same time.
inline uint32_t LoadAcquire(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline uint32_t LoadRelaxed(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}
inline void StoreRelease(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
inline void StoreRelaxed(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}
inline bool CompareExchange(uint32_t* word, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED);
}
inline uint32_t FetchAdd(uint32_t* word, uint32_t value) {
  return __atomic_fetch_add(word, value, __ATOMIC_ACQ_REL);
}
// Orders a reader's plain copy out of the ring before its next load of a word,
// so that the position it reads after the copy tells whether the copy was
// overwritten. ThreadSanitizer does not model fences; the tests that run under it
// never let the feed overwrite a copy in progress.
inline void FenceAfterCopy() {
#if !defined(__SANITIZE_THREAD__)
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
#endif
}
static_assert(__atomic_always_lock_free(sizeof(uint32_t), 0), "section words are lock-free");

}  // namespace feed
