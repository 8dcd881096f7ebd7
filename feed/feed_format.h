// The audio formats a feed can stream: integer PCM of 8, 16, 24 or 32 bits and
// IEEE float of 32 or 64 bits, as a WAVEFORMATEX (16 bytes and more) or a
// WAVEFORMATEXTENSIBLE, with every field consistent. Both the feed's SetFormat and
// the devices, which read the format back from the shared section, parse through
// here: whatever passes can be timed, sized and converted without further checks.
#pragma once

#include <cstdint>

#include "feed/feed_layout.h"

namespace feed {

constexpr uint16_t kMaxChannels = 32;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 768000;
constexpr uint32_t kMaxByteRate = 8000000;

enum class SampleKind : uint8_t { kInteger, kFloat };

struct FeedFormat {
  SampleKind kind;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;       // container bits of one sample
  uint16_t validBits;  // the bits that carry audio (extensible formats may say fewer)
  uint16_t blockAlign;
  uint32_t byteRate;
  uint32_t channelMask;  // 0 without an extensible block
  bool extensible;
  // The format block as the feed gave it (at most a WAVEFORMATEXTENSIBLE; a
  // WAVEFORMATEX's trailing extra bytes are not kept, and its cbSize reads 0).
  uint32_t size;
  uint8_t bytes[kMaxFormatBytes];
};

// The fields of a WAVEFORMATEX or WAVEFORMATEXTENSIBLE block as they stand: the
// sample type from its tag (or its extensible sub-format), the rest unchecked.
// False for a block too short for its tag, or another tag.
struct FormatFields {
  SampleKind kind;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint16_t validBits;
  uint16_t blockAlign;
  uint32_t byteRate;
  uint32_t channelMask;  // 0 without an extensible block
  bool extensible;
};
bool ReadFormatFields(const uint8_t* block, uint32_t size, FormatFields* fields);

// Parses and checks a format block; false for anything outside the formats above.
bool ParseFeedFormat(const uint8_t* block, uint32_t size, FeedFormat* format);

// The same sample type, container size, rate and channel count: the bytes of one
// can be read as the other.
bool SameFormat(const FeedFormat& a, const FeedFormat& b);

// A format of these fields with its block written out: a WAVEFORMATEXTENSIBLE with
// the channel mask when `extensible`, else a WAVEFORMATEX. The fields are not
// checked: a format that may not hold goes through ParseFeedFormat.
FeedFormat MakeFormat(SampleKind kind, uint16_t bits, uint32_t rate, uint16_t channels,
                      bool extensible, uint32_t channelMask);

// A 16-bit integer PCM format of this format's rate and channels: a WAVEFORMATEX,
// extensible (with the same channel mask) above two channels.
FeedFormat Pcm16Like(const FeedFormat& format);

// 48,000 Hz, 16-bit, stereo PCM.
FeedFormat DefaultFormat();

}  // namespace feed
