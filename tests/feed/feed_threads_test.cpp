// The feed's writer and several readers on threads of their own, as a feed and
// devices in other processes use the section. Under ThreadSanitizer this checks
// that the section's words and bytes are handed over with the right ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "feed/feed_reader.h"
#include "feed/feed_writer.h"
#include "section_memory.h"

namespace {

constexpr int kReaders = 3;
constexpr uint64_t kTotalBytes = 6u << 20;
// Blocks a reader may be behind the writer: far less than the ring, so that the
// writer never overwrites bytes a reader is still copying.
constexpr uint64_t kSlackRounds = 8;
constexpr uint32_t kMaxBlockBytes = 64 * 1024;
constexpr auto kBound = std::chrono::seconds(60);

// Each 4-byte frame says which stream it belongs to and where in it it stands.
uint32_t FrameWord(uint32_t stream, uint32_t index) { return stream << 24 | (index & 0xFFFFFF); }

struct Progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint64_t> caughtUp = std::vector<uint64_t>(kReaders, 0);
};

TEST(FeedThreadsTest, ReadersOnTheirOwnThreadsSeeEachStreamWholeAndInOrder) {
  SectionMemory section;
  feed::FeedWriter writer(section.Get());
  const feed::FeedFormat formats[] = {TestFormat(1, 2, 48000, 16), TestFormat(3, 1, 48000, 32)};
  writer.BeginStream(formats[0]);
  std::atomic<uint64_t> round{0};
  std::atomic<bool> done{false};
  Progress progress;

  std::vector<std::thread> readers;
  std::vector<uint64_t> framesRead(kReaders, 0);
  std::vector<std::string> faults(kReaders);
  std::vector<uint64_t> lost(kReaders, 0);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      feed::FeedReader reader(section.Get());
      uint32_t stream = 0;
      uint32_t expected = 0;
      bool joined = false;
      std::vector<uint8_t> buffer;
      for (;;) {
        const uint64_t seen = round.load(std::memory_order_acquire);
        const bool last = done.load(std::memory_order_acquire);
        reader.Refresh();
        // A stream's rest, then the next from its first byte: drain until nothing is left.
        for (uint32_t available; (available = reader.Available()) > 0; reader.Refresh()) {
          buffer.resize(available);
          if (!reader.Read(buffer.data(), available)) {
            faults[r] = "a copy was overwritten";
            return;
          }
          for (uint32_t at = 0; at < available; at += 4) {
            uint32_t word;
            std::memcpy(&word, &buffer[at], 4);
            const uint32_t id = reader.StreamId();
            if (id != stream) {
              // A stream the reader joined at its start, or (the first) wherever.
              if (joined && (word & 0xFFFFFF) != 0) {
                faults[r] = "a stream did not start at its first frame";
                return;
              }
              stream = id;
              expected = word & 0xFFFFFF;
            }
            joined = true;
            if (word != FrameWord(stream, expected)) {
              faults[r] = "a frame out of order";
              return;
            }
            ++expected;
            ++framesRead[r];
          }
        }
        {
          std::lock_guard<std::mutex> hold(progress.lock);
          progress.caughtUp[r] = seen;
        }
        progress.changed.notify_all();
        if (last) {
          lost[r] = reader.LostBytes();
          return;
        }
        std::this_thread::yield();
      }
    });
  }

  uint32_t stream = 1;
  uint32_t index = 0;
  uint64_t written = 0;
  uint32_t size = 4;
  for (uint64_t block = 1; written < kTotalBytes; ++block) {
    if (block % 97 == 0) {
      writer.EndStream();
      writer.BeginStream(formats[block / 97 % 2]);
      ++stream;
      index = 0;
    }
    size = (size * 1103515245u + 12345u) % kMaxBlockBytes / 4 * 4 + 4;
    std::vector<uint8_t> data(size);
    for (uint32_t at = 0; at < size; at += 4) {
      const uint32_t word = FrameWord(stream, index++);
      std::memcpy(&data[at], &word, 4);
    }
    writer.Write(data.data(), size);
    written += size;
    round.store(block, std::memory_order_release);
    std::unique_lock<std::mutex> hold(progress.lock);
    const bool kept = progress.changed.wait_for(hold, kBound, [&] {
      for (uint64_t seen : progress.caughtUp) {
        if (seen + kSlackRounds < block) return false;
      }
      return true;
    });
    ASSERT_TRUE(kept) << "a reader stopped reading";
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(faults[r], "") << "reader " << r;
    EXPECT_GT(framesRead[r], 0u) << "reader " << r;
    EXPECT_EQ(lost[r], 0u) << "reader " << r;
  }
}

}  // namespace
