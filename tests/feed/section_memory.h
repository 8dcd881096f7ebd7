// A section's worth of plain memory, zeroed as a new pagefile-backed section is,
// and the byte pattern the tests write into it: every byte says which stream and
// which position it belongs to, so a reader's copy shows where it came from.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "feed/feed_format.h"
#include "feed/feed_layout.h"

class SectionMemory {
 public:
  SectionMemory() : bytes_(new uint8_t[feed::kSectionBytes]()) {}
  void* Get() { return bytes_.get(); }
  feed::SectionHeader* Header() { return reinterpret_cast<feed::SectionHeader*>(bytes_.get()); }
  uint8_t* Ring() { return feed::RingOf(bytes_.get()); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// The byte the tests write at byte `index` of stream `stream`.
inline uint8_t PatternByte(uint32_t stream, uint64_t index) {
  return static_cast<uint8_t>(stream * 31 + index * 7 + (index >> 8));
}

inline std::vector<uint8_t> PatternBytes(uint32_t stream, uint64_t first, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = PatternByte(stream, first + i);
  return bytes;
}

// A parsed plain PCM or float format.
inline feed::FeedFormat TestFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  uint8_t block[18] = {};
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t byteRate = rate * align;
  std::memcpy(block + 0, &tag, 2);
  std::memcpy(block + 2, &channels, 2);
  std::memcpy(block + 4, &rate, 4);
  std::memcpy(block + 8, &byteRate, 4);
  std::memcpy(block + 12, &align, 2);
  std::memcpy(block + 14, &bits, 2);
  feed::FeedFormat format{};
  feed::ParseFeedFormat(block, sizeof block, &format);
  return format;
}
