/*
 * Applies the output limits and picks the route from a feed's format to a connected one, in
 * functions that keep no state. The offers and the capability entries both derive from the feed's
 * format, and the first entry is the first offer. Rate, bits, kind and channels given separately
 * are checked by MakeOutputFormat.
 */
#include "device/output_formats.h"

#include "platform.h"

namespace {

// The usual layouts, by channel count (index 0: none).
constexpr uint32_t kFrontPair = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
constexpr uint32_t kBackPair = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
constexpr uint32_t kSidePair = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
constexpr uint32_t kFrontThree = kFrontPair | SPEAKER_FRONT_CENTER;
constexpr uint32_t kUsualMasks[kMaxOutputChannels + 1] = {
    0,
    SPEAKER_FRONT_CENTER,
    kFrontPair,
    kFrontThree,
    kFrontPair | kBackPair,
    kFrontThree | kBackPair,
    kFrontThree | SPEAKER_LOW_FREQUENCY | kBackPair,
    kFrontThree | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_CENTER | kSidePair,
    kFrontThree | SPEAKER_LOW_FREQUENCY | kBackPair | kSidePair,
};

bool IsOutputSampleType(feed::SampleKind kind, uint16_t bits) {
  for (const OutputSampleType& type : kOutputSampleTypes) {
    if (type.kind == kind && type.bits == bits) return true;
  }
  return false;
}

uint32_t SpeakerCount(uint32_t mask) {
  uint32_t n = 0;
  // Each pass clears the lowest set bit, so the loop runs once per speaker: 0x33 goes to 0x32,
  // 0x30, 0x20 and 0, giving 4.
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

template <typename T>
T Within(T value, T low, T high) {
  return value < low ? low : value > high ? high : value;
}

bool WithinLimits(uint32_t rate, uint16_t channels) {
  return rate >= kMinOutputRate && rate <= kMaxOutputRate && channels >= kMinOutputChannels &&
         channels <= kMaxOutputChannels;
}

}  // namespace

uint32_t DefaultChannelMask(uint16_t channels) {
  // The bound keeps the index inside the table; zero channels reads its first entry, 0.
  return channels <= kMaxOutputChannels ? kUsualMasks[channels] : 0;
}

uint32_t SpeakerMask(const feed::FeedFormat& format) {
  return format.channelMask != 0 ? format.channelMask : DefaultChannelMask(format.channels);
}

bool IsOutputFormat(const feed::FeedFormat& format) {
  // A 32-bit container with 24 valid bits fails here, though ConversionOf can still reach it by
  // copy or by samples.
  return IsOutputSampleType(format.kind, format.bits) && format.validBits == format.bits &&
         WithinLimits(format.rate, format.channels);
}

bool MakeOutputFormat(uint32_t rate, uint16_t bits, feed::SampleKind kind, uint16_t channels,
                      feed::FeedFormat* format) {
  if (!IsOutputSampleType(kind, bits) || !WithinLimits(rate, channels)) return false;
  const bool extensible = channels > 2;
  *format = feed::MakeFormat(kind, bits, rate, channels, extensible, DefaultChannelMask(channels));
  return true;
}

Conversion ConversionOf(const feed::FeedFormat& feedFormat, const feed::FeedFormat& connected) {
  // The order matters: copy and samples are chosen before the limits are looked at, so 384000 Hz
  // on both sides can still pass, while 384000 to 48000 needs an output format.
  if (feed::SameFormat(feedFormat, connected)) return Conversion::kCopy;
  if (feedFormat.rate == connected.rate && feedFormat.channels == connected.channels) {
    return Conversion::kSamples;
  }
  return IsOutputFormat(connected) ? Conversion::kConvert : Conversion::kNone;
}

int OfferedFormats(const feed::FeedFormat& feedFormat, feed::FeedFormat (&offered)[kMaxOffers]) {
  const bool ownInteger = feedFormat.kind == feed::SampleKind::kInteger && feedFormat.bits != 24;
  if (ownInteger) {
    offered[0] = feedFormat;
    // The second element stays unwritten, so a caller must go by the returned count.
    return 1;
  }
  offered[0] = feed::Pcm16Like(feedFormat);
  offered[1] = feedFormat;
  return 2;
}

int CapsEntries(const feed::FeedFormat& feedFormat, CapsEntry (&entries)[kMaxCapsEntries]) {
  feed::FeedFormat offered[kMaxOffers];
  // The count can be ignored because only the first offer is read, and both paths write it.
  OfferedFormats(feedFormat, offered);
  const feed::FeedFormat& first = offered[0];
  entries[0] = {first,      first.channels, first.channels, first.bits,
                first.bits, first.rate,     first.rate};
  const uint32_t rate = Within(feedFormat.rate, kMinOutputRate, kMaxOutputRate);
  const uint16_t channels = Within(feedFormat.channels, kMinOutputChannels, kMaxOutputChannels);
  const struct {
    feed::SampleKind kind;
    uint16_t defaultBits, minBits, maxBits;
  } ranges[] = {{feed::SampleKind::kInteger, 16, 8, 32}, {feed::SampleKind::kFloat, 32, 32, 32}};
  int count = 1;
  for (const auto& r : ranges) {
    CapsEntry& e = entries[count++];
    // This cannot fail: rate and channels were clamped above (384000 becomes 192000), and both
    // kind and bits pairs are output sample types.
    MakeOutputFormat(rate, r.defaultBits, r.kind, channels, &e.format);
    e.minChannels = kMinOutputChannels;
    e.maxChannels = kMaxOutputChannels;
    e.minBits = r.minBits;
    e.maxBits = r.maxBits;
    e.minRate = kMinOutputRate;
    e.maxRate = kMaxOutputRate;
  }
  return count;
}

bool ChosenOutputFormat(const uint8_t* block, uint32_t size, feed::FeedFormat* format) {
  feed::FormatFields f;
  if (!feed::ReadFormatFields(block, size, &f)) return false;
  feed::FeedFormat made;
  if (!MakeOutputFormat(f.rate, f.bits, f.kind, f.channels, &made)) return false;
  // Six channels with mask 0x60F, six bits, keep that mask; with 0x3 they keep the usual one. The
  // rebuild skips MakeOutputFormat's checks, so it must follow the call that passed them.
  if (f.extensible && f.channelMask != 0 && SpeakerCount(f.channelMask) == f.channels) {
    made = feed::MakeFormat(f.kind, f.bits, f.rate, f.channels, true, f.channelMask);
  }
  *format = made;
  return true;
}
