/*
 * Decodes the bytes of a wave format block into fields, checks that they agree with each other,
 * and writes blocks back out from fields. ReadFormatFields only decodes; ParseFeedFormat runs it
 * first, then applies the limits and stores a normalized block beside the fields. MakeFormat goes
 * the other way without checks, and Pcm16Like and DefaultFormat build on it. Both directions share
 * WriteBlock, which needs the other fields set beforehand. Parsing fills a local copy first, so a
 * rejected block leaves the caller's output untouched.
 */
#include "feed/feed_format.h"

#include <cstring>

namespace feed {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// WAVEFORMATEX is 18 bytes; a PCMWAVEFORMAT, without cbSize, 16.
constexpr uint32_t kPlainBytes = 18;
constexpr uint32_t kCoreBytes = 16;
constexpr uint32_t kExtensibleBytes = 40;
// 40 - 18 = 22, the cbSize an extensible block must declare at least.
constexpr uint16_t kExtensionBytes = kExtensibleBytes - kPlainBytes;

// The extensible sub-formats are the format tag in the first word of this GUID.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Little-endian fields at byte offsets: the block need not be aligned.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The cast comes before the shift because a uint16_t promotes to signed int, which a high word of
// 0x8000 or more would overflow.
uint32_t Dword(const uint8_t* p) { return Word(p) | (static_cast<uint32_t>(Word(p + 2)) << 16); }
void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutDword(uint8_t* p, uint32_t v) {
  PutWord(p, static_cast<uint16_t>(v));
  PutWord(p + 2, static_cast<uint16_t>(v >> 16));
}

// Only whole-byte containers pass, so bits / 8 is exact wherever a frame is sized.
bool BitsFit(SampleKind kind, uint16_t bits) {
  if (kind == SampleKind::kFloat) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The tag of an extensible block's sub-format, or 0 for another GUID.
uint16_t SubFormatTag(const uint8_t* guid) {
  if (Word(guid + 2) != 0 || std::memcmp(guid + 4, kSubFormatTail, sizeof kSubFormatTail) != 0) {
    return 0;
  }
  return Word(guid);
}

void WriteBlock(FeedFormat* f) {
  // Clears cbSize and the unused tail too, so equal plain formats give identical bytes in all ten
  // words; FeedReader compares those words whole to spot a changed format.
  std::memset(f->bytes, 0, sizeof f->bytes);
  const uint16_t tag = f->kind == SampleKind::kFloat ? kTagFloat : kTagPcm;
  PutWord(f->bytes + 0, f->extensible ? kTagExtensible : tag);
  PutWord(f->bytes + 2, f->channels);
  PutDword(f->bytes + 4, f->rate);
  PutDword(f->bytes + 8, f->byteRate);
  PutWord(f->bytes + 12, f->blockAlign);
  PutWord(f->bytes + 14, f->bits);
  f->size = kPlainBytes;
  if (!f->extensible) return;
  PutWord(f->bytes + 16, kExtensionBytes);
  PutWord(f->bytes + 18, f->validBits);
  PutDword(f->bytes + 20, f->channelMask);
  PutWord(f->bytes + 24, tag);
  std::memcpy(f->bytes + 28, kSubFormatTail, sizeof kSubFormatTail);
  f->size = kExtensibleBytes;
}

}  // namespace

bool ReadFormatFields(const uint8_t* block, uint32_t size, FormatFields* fields) {
  if (block == nullptr || size < kCoreBytes) return false;
  FormatFields f{};
  const uint16_t tag = Word(block);
  f.channels = Word(block + 2);
  f.rate = Dword(block + 4);
  f.byteRate = Dword(block + 8);
  f.blockAlign = Word(block + 12);
  f.bits = Word(block + 14);
  f.validBits = f.bits;
  if (tag == kTagPcm || tag == kTagFloat) {
    f.kind = tag == kTagFloat ? SampleKind::kFloat : SampleKind::kInteger;
  } else if (tag == kTagExtensible) {
    // The size test must come first: a 16-byte block has no cbSize word to read.
    if (size < kExtensibleBytes || Word(block + 16) < kExtensionBytes) return false;
    f.extensible = true;
    const uint16_t valid = Word(block + 18);
    // Writers that do not say how many bits are valid mean all of them.
    f.validBits = valid != 0 ? valid : f.bits;
    f.channelMask = Dword(block + 20);
    const uint16_t sub = SubFormatTag(block + 24);
    if (sub != kTagPcm && sub != kTagFloat) return false;
    f.kind = sub == kTagFloat ? SampleKind::kFloat : SampleKind::kInteger;
  } else {
    return false;
  }
  *fields = f;
  return true;
}

bool ParseFeedFormat(const uint8_t* block, uint32_t size, FeedFormat* format) {
  FormatFields fields;
  if (!ReadFormatFields(block, size, &fields)) return false;
  FeedFormat f{};
  f.kind = fields.kind;
  f.channels = fields.channels;
  f.rate = fields.rate;
  f.bits = fields.bits;
  f.validBits = fields.validBits;
  f.blockAlign = fields.blockAlign;
  f.byteRate = fields.byteRate;
  f.channelMask = fields.channelMask;
  f.extensible = fields.extensible;
  // At least one channel keeps blockAlign above zero, which the reader and writer divide by.
  if (f.channels == 0 || f.channels > kMaxChannels) return false;
  if (f.rate < kMinRate || f.rate > kMaxRate) return false;
  if (!BitsFit(f.kind, f.bits) || f.validBits > f.bits) return false;
  if (f.kind == SampleKind::kFloat && f.validBits != f.bits) return false;
  // Stereo in 24 bits must say 2 * 3 = 6.
  if (f.blockAlign != f.channels * (f.bits / 8)) return false;
  // 64-bit: a hostile rate times a block must not wrap into a plausible byte rate.
  if (static_cast<uint64_t>(f.rate) * f.blockAlign != f.byteRate) return false;
  // Binds before the rate limit for wide frames: 32 channels of 64-bit float take 256 bytes, so
  // 31,250 Hz is the highest rate that passes.
  if (f.byteRate > kMaxByteRate) return false;
  WriteBlock(&f);
  // An extensible block is kept as given, but for any extra bytes past it, which
  // its length no longer counts.
  if (f.extensible) {
    // A valid-bits word of 0 therefore stays 0 in the bytes, while validBits holds the full
    // container size.
    std::memcpy(f.bytes, block, kExtensibleBytes);
    PutWord(f.bytes + 16, kExtensionBytes);
  }
  *format = f;
  return true;
}

// Valid bits, channel mask and block type may differ, as none of them moves a sample's bytes.
bool SameFormat(const FeedFormat& a, const FeedFormat& b) {
  return a.kind == b.kind && a.channels == b.channels && a.rate == b.rate && a.bits == b.bits;
}

FeedFormat MakeFormat(SampleKind kind, uint16_t bits, uint32_t rate, uint16_t channels,
                      bool extensible, uint32_t channelMask) {
  FeedFormat f{};
  f.kind = kind;
  f.channels = channels;
  f.rate = rate;
  f.bits = bits;
  f.validBits = bits;
  f.blockAlign = static_cast<uint16_t>(channels * (bits / 8));
  // This product can wrap at 32 bits; ParseFeedFormat then rejects the block, since its 64-bit
  // product no longer matches.
  f.byteRate = rate * f.blockAlign;
  f.extensible = extensible;
  f.channelMask = extensible ? channelMask : 0;
  WriteBlock(&f);
  return f;
}

FeedFormat Pcm16Like(const FeedFormat& format) {
  const bool extensible = format.channels > 2;
  return MakeFormat(SampleKind::kInteger, 16, format.rate, format.channels, extensible,
                    format.channelMask);
}

// Pcm16Like reads only rate, channels and mask, so the rest may stay zero; the result has 4-byte
// frames and 192,000 bytes a second.
FeedFormat DefaultFormat() {
  FeedFormat stereo{};
  stereo.channels = 2;
  stereo.rate = 48000;
  return Pcm16Like(stereo);
}

}  // namespace feed
