#include "api/open_feeds.h"

#include <cstdint>
#include <new>

#include "base/section_lock.h"

namespace {

struct Entry {
  uintptr_t handle;
  IWavSourcePush* feed;
  Entry* next;
};

// One per process, made on first use and never destroyed: a feed left open at
// exit goes with the process, as its claim does.
class Table {
 public:
  Table() { InitializeCriticalSection(&lock_); }

  WavSourceFeed* Add(IWavSourcePush* feed) {
    auto* entry = new (std::nothrow) Entry{0, feed, nullptr};
    if (entry == nullptr) return nullptr;
    SectionLock hold(&lock_);
    // Past 2^32 (or 2^64) opens the numbers come round again: none of an open
    // feed is given twice.
    do {
      ++last_;
    } while (last_ == 0 || Find(last_) != nullptr);
    entry->handle = last_;
    entry->next = first_;
    first_ = entry;
    feed->AddRef();
    return reinterpret_cast<WavSourceFeed*>(entry->handle);
  }

  IWavSourcePush* Remove(WavSourceFeed* handle) {
    Entry* entry = nullptr;
    {
      SectionLock hold(&lock_);
      for (Entry** link = &first_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->handle == reinterpret_cast<uintptr_t>(handle)) {
          entry = *link;
          *link = entry->next;
          break;
        }
      }
    }
    if (entry == nullptr) return nullptr;
    IWavSourcePush* feed = entry->feed;
    delete entry;
    return feed;
  }

  IWavSourcePush* Hold(WavSourceFeed* handle) {
    SectionLock hold(&lock_);
    Entry* entry = Find(reinterpret_cast<uintptr_t>(handle));
    if (entry == nullptr) return nullptr;
    entry->feed->AddRef();
    return entry->feed;
  }

 private:
  // Under the lock.
  Entry* Find(uintptr_t handle) const {
    for (Entry* entry = first_; entry != nullptr; entry = entry->next) {
      if (entry->handle == handle) return entry;
    }
    return nullptr;
  }

  CRITICAL_SECTION lock_;
  Entry* first_ = nullptr;
  uintptr_t last_ = 0;
};

// Its destructor is trivial: nothing runs at exit.
Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

namespace api {

WavSourceFeed* AddFeed(IWavSourcePush* feed) { return TheTable().Add(feed); }

IWavSourcePush* RemoveFeed(WavSourceFeed* handle) {
  // Null is never a handle.
  if (handle == nullptr) return nullptr;
  return TheTable().Remove(handle);
}

FoundFeed::FoundFeed(WavSourceFeed* handle)
    : feed_(handle != nullptr ? TheTable().Hold(handle) : nullptr) {}

}  // namespace api
