#include "push_table.h"

#include <cstdio>

namespace {

const wchar_t kTableName[] = L"Local\\WsDevicePushTable";
constexpr uint32_t kEntries = kPatternFrames / kPushChunkFrames;

uint32_t Load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }
int64_t Join(const uint32_t* words) {
  return static_cast<int64_t>(static_cast<uint64_t>(Load(words + 1)) << 32 | Load(words));
}
void Split(uint32_t* words, int64_t value) {
  Store(words, static_cast<uint32_t>(value));
  Store(words + 1, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}
// The time of `frames` frames at `perSecond`, in 100 ns units.
int64_t FramesTime(int64_t frames, uint32_t perSecond) { return frames * 10000000 / perSecond; }

}  // namespace

// Written by one producer at a time for any one chunk; `first` last, so that a
// reader that sees it sees the rest.
struct PushTable::Entry {
  uint32_t first;  // the first frame of the chunk that the push held (0: none)
  uint32_t perSecond;
  uint32_t due[2];
  uint32_t called[2];
};

PushTable::~PushTable() {
  if (entries_ != nullptr) UnmapViewOfFile(entries_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

bool PushTable::Open() {
  constexpr DWORD kBytes = kEntries * sizeof(Entry);
  mapping_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBytes, kTableName);
  if (mapping_ == nullptr) {
    std::printf("error: the push table: CreateFileMapping failed: %lu\n", GetLastError());
    return false;
  }
  entries_ = static_cast<Entry*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, kBytes));
  if (entries_ == nullptr) {
    std::printf("error: the push table: MapViewOfFile failed: %lu\n", GetLastError());
    return false;
  }
  return true;
}

void PushTable::Note(uint32_t first, uint32_t frames, uint32_t perSecond, int64_t due,
                     int64_t called) {
  if (entries_ == nullptr || perSecond == 0) return;
  uint32_t frame = first;
  for (uint32_t done = 0; done < frames;) {
    // The rest of this chunk, which the pattern's last frame may end early.
    uint32_t end = (frame / kPushChunkFrames + 1) * kPushChunkFrames;
    if (end > kPatternFrames) end = kPatternFrames;
    const uint32_t n = end - frame < frames - done ? end - frame : frames - done;
    Entry& entry = entries_[frame / kPushChunkFrames];
    Store(&entry.perSecond, perSecond);
    Split(entry.due, due + FramesTime(done, perSecond));
    Split(entry.called, called);
    Store(&entry.first, frame);
    done += n;
    frame = frame + n < kPatternFrames ? frame + n : 1;
  }
}

bool PushTable::Find(uint32_t frame, Facts* facts) const {
  if (entries_ == nullptr || frame == 0 || frame >= kPatternFrames) return false;
  const Entry& entry = entries_[frame / kPushChunkFrames];
  const uint32_t first = Load(&entry.first);
  const uint32_t rate = Load(&entry.perSecond);
  if (first == 0 || rate == 0 || first / kPushChunkFrames != frame / kPushChunkFrames) return false;
  facts->due =
      Join(entry.due) + FramesTime(static_cast<int64_t>(frame) - static_cast<int64_t>(first), rate);
  // A frame before the entry's first came in the push before, whose call is not kept.
  facts->called = frame >= first ? Join(entry.called) : 0;
  facts->perSecond = rate;
  return true;
}
