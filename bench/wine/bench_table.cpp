/*
 * Holds a round's timing table in named shared memory and fills in the consumer's part of it. A
 * plain buffer names its blocks by the words in it, while a converted one is counted in frames
 * from the first mark; both ways end in BlockArrived, which stamps the block and reads the
 * window's figures. The converting count runs on from buffer to buffer, so each buffer must be
 * logged once and in order.
 */
#include "bench_table.h"

#include <cstdio>
#include <cstring>

namespace bench {

// Each part is tested by itself, since Create or Open may have stopped with a mapping but no view.
SharedTable::~SharedTable() {
  if (header_ != nullptr) UnmapViewOfFile(header_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

bool SharedTable::Create(uint32_t blocks) {
  const uint64_t bytes = sizeof(TableHeader) + static_cast<uint64_t>(blocks) * sizeof(BlockTimes);
  mapping_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), kTableName);
  if (mapping_ == nullptr || !Map()) return false;
  // A new section is zeroed; one left by an earlier round of this process is not.
  std::memset(header_, 0, static_cast<size_t>(bytes));
  // Stored after the clearing, which would wipe it.
  header_->blocks = blocks;
  return true;
}

bool SharedTable::Open() {
  mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kTableName);
  return mapping_ != nullptr && Map();
}

bool SharedTable::Map() {
  // A length of 0 maps the whole section, so a child needs no block count beforehand.
  header_ = static_cast<TableHeader*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (header_ == nullptr) return false;
  blocks_ = reinterpret_cast<BlockTimes*>(header_ + 1);
  return true;
}

void ArrivalLog::Arrived(const BYTE* data, uint32_t frames, int64_t counter) {
  TableHeader* header = table_.Header();
  ++header->buffers;
  if (header->converting != 0) {
    CountedArrivals(data, frames, counter);
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t word;
    std::memcpy(&word, data + i * kFrameBytes, sizeof word);
    // Zero is silence, and a word above the block count would index past the table.
    if (word == 0 || word > header->blocks) continue;
    BlockArrived(word, i != 0, counter);
  }
}

void ArrivalLog::CountedArrivals(const BYTE* data, uint32_t frames, int64_t counter) {
  // Marks are sought before blocks are counted, so the buffer holding the first mark also logs
  // block 1.
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t left;
    std::memcpy(&left, data + i * kFrameBytes, sizeof left);
    if (left > kMarkFound) MarkAt(framesBefore_ + i);
  }
  const uint64_t start = framesBefore_;
  const uint64_t end = start + frames;
  framesBefore_ = end;
  if (!anchored_ || end <= firstMark_) return;
  // The blocks whose first frames, firstMark_ + (n - 1) x kBlockFrames, are in
  // [start, end): the first at or after start.
  uint64_t n = start <= firstMark_ ? 1 : (start - firstMark_ + kBlockFrames - 1) / kBlockFrames + 1;
  // With the first mark at 100, a buffer starting at 580 begins with n = 2, whose frame is 580;
  // one starting at 581 begins with n = 3, at 1060.
  for (; n <= table_.Header()->blocks; ++n) {
    const uint64_t frame = firstMark_ + (n - 1) * kBlockFrames;
    if (frame >= end) break;
    BlockArrived(static_cast<uint32_t>(n), frame != start, counter);
  }
}

void ArrivalLog::MarkAt(uint64_t frame) {
  TableHeader* header = table_.Header();
  if (!anchored_) {
    anchored_ = true;
    firstMark_ = frame;
    ++header->marksAt;
    return;
  }
  if ((frame - firstMark_) % (uint64_t{kMarkEvery} * kBlockFrames) == 0) {
    ++header->marksAt;
  } else {
    ++header->marksOff;
  }
}

void ArrivalLog::BlockArrived(uint32_t n, bool offFirst, int64_t counter) {
  TableHeader* header = table_.Header();
  BlockTimes& block = table_.Block(n);
  // Only the first arrival counts; a repeat leaves the time and the window alone.
  if (block.arrived != 0) return;
  block.arrived = counter;
  if (offFirst) ++header->offFirst;
  // The window's ends, read on the consumer's thread as the blocks arrive.
  if (header->windowRead == 0 && n >= header->windowFirst) {
    header->windowStart = meter_.Read();
    header->callsStart = import_counter::Read();
    header->windowBuffers = header->buffers;
    header->windowRead = 1;
  } else if (header->windowRead == 1 && n >= header->windowLast) {
    header->windowEnd = meter_.Read();
    header->callsEnd = import_counter::Read();
    // Until now this field held the count at the window's start: 40 then and 140 now leave 100.
    header->windowBuffers = header->buffers - header->windowBuffers;
    header->windowRead = 2;
  }
}

void MarkBlock(uint32_t n, bool converting, BYTE* block) {
  if (!converting) {
    const uint32_t word = n;
    std::memcpy(block, &word, sizeof word);
    return;
  }
  // Blocks 1, 101, 201 and so on are marked. The others get silence written explicitly, because
  // PushInRealTime reuses one buffer and an old mark would stay in it.
  const int16_t level = (n - 1) % kMarkEvery == 0 ? kMarkLevel : 0;
  const int16_t frame[2] = {level, level};
  std::memcpy(block, frame, sizeof frame);
}

// An event that already has this name is opened with its state unchanged, so the processes may
// call this in any order.
HANDLE NamedEvent(const WCHAR* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }

// Call it straight after the failure, before another platform call can replace the error code.
void PrintLastError(const char* what, const char* step) {
  std::fprintf(stderr, "error: %s: %s failed: %lu\n", what, step,
               static_cast<unsigned long>(GetLastError()));
}

int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace bench
