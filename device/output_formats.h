// The capture device's format policy: the formats it delivers (a capture program
// may connect in any of them), what it offers for a feed's format, and how the
// feed's format becomes the connected one. The limits are named here and nowhere
// else.
//
// A connection takes the feed's audio in one of four ways:
// - kCopy: the feed's own sample type, rate and channel count (whatever its limits
//   or channel mask): its bytes as they are;
// - kSamples: the feed's rate and channel count in another sample type, any of
//   those the feed itself may stream: each sample converted alone (rounded,
//   clipped), nothing mixed or resampled;
// - kConvert: an output format (within the limits below) of another rate or channel
//   count: channels mixed, rate converted, samples converted;
// - kNone: any other connection (one made in a format of an earlier feed, outside
//   the limits): it gets silence, never bytes in another format.
#pragma once

#include <cstdint>

#include "feed/feed_format.h"

// The output formats: integer PCM of these bits and IEEE float of 32 bits, within
// these rates and channel counts.
constexpr uint32_t kMinOutputRate = 8000;
constexpr uint32_t kMaxOutputRate = 192000;
constexpr uint16_t kMinOutputChannels = 1;
constexpr uint16_t kMaxOutputChannels = 8;
struct OutputSampleType {
  feed::SampleKind kind;
  uint16_t bits;
};
constexpr OutputSampleType kOutputSampleTypes[] = {
    {feed::SampleKind::kInteger, 8},  {feed::SampleKind::kInteger, 16},
    {feed::SampleKind::kInteger, 24}, {feed::SampleKind::kInteger, 32},
    {feed::SampleKind::kFloat, 32},
};

// The formats offered at once for one feed format.
constexpr int kMaxOffers = 2;

enum class Conversion { kCopy, kSamples, kConvert, kNone };

// The speakers of the usual layout of a channel count (dwChannelMask): 1 front
// centre; 2 front left and right; 3 FL FR FC; 4 FL FR and back left and right; 5 FL
// FR FC BL BR; 6 5.1 (FL FR FC LFE BL BR); 7 6.1 (FL FR FC LFE, back centre, side
// left and right); 8 7.1 (FL FR FC LFE BL BR SL SR). The platform publishes masks
// for 1, 2, 4 and 6 (KSAUDIO_SPEAKER_MONO, _STEREO, _QUAD, _5POINT1) and for 8 both
// this one (_7POINT1_SURROUND) and the older one with front left and right of
// centre in place of the sides (_7POINT1, "wide"); 3, 5 and 7 are the common
// layouts of those counts, which it does not name. 0 for any other count: no
// layout is usual.
uint32_t DefaultChannelMask(uint16_t channels);

// The speakers of a format's channels: its own mask, or for a WAVEFORMATEX (and an
// extensible mask of 0) the usual one of its channel count.
uint32_t SpeakerMask(const feed::FeedFormat& format);

// Whether a format is an output format: one of the sample types, the rate and
// channel count within the limits, every bit valid. Any channel mask.
bool IsOutputFormat(const feed::FeedFormat& format);

// An output format of these fields, its block written out: block alignment, byte
// rate, a WAVEFORMATEXTENSIBLE with the usual channel mask above two channels (a
// WAVEFORMATEX for one and two, as capture programs take them best). False for
// fields outside the limits.
bool MakeOutputFormat(uint32_t rate, uint16_t bits, feed::SampleKind kind, uint16_t channels,
                      feed::FeedFormat* format);

// How the feed's format becomes the connected one (above).
Conversion ConversionOf(const feed::FeedFormat& feedFormat, const feed::FeedFormat& connected);

// The formats offered for a feed format (the pin's media types), first choice first:
// integer PCM always leads (the feed's own of 8, 16 or 32 bits, else 16 bits of its
// rate and channels, which the device converts into), and the feed's own float or
// 24-bit format follows. Returns how many (1 or 2).
int OfferedFormats(const feed::FeedFormat& feedFormat, feed::FeedFormat (&offered)[kMaxOffers]);

// What IAMStreamConfig describes (GetStreamCaps), first choice first: the first
// offered format alone (what a capture program that asks for nothing connects in,
// the feed's bytes as they are when it has its own integer PCM), then integer PCM and
// IEEE float over the whole range of rates and channels. Capture programs walk the
// entries in order and take the first whose range holds what they want, so integer
// PCM comes before float: a program asking for 32 bits gets integers. A range's own
// type holds the feed's rate and channels, brought within the limits, as its
// defaults for what a program does not ask.
constexpr int kMaxCapsEntries = 3;
struct CapsEntry {
  feed::FeedFormat format;  // the entry's type
  uint16_t minChannels, maxChannels;
  uint16_t minBits, maxBits;  // in steps of 8
  uint32_t minRate, maxRate;
};
int CapsEntries(const feed::FeedFormat& feedFormat, CapsEntry (&entries)[kMaxCapsEntries]);

// The format IAMStreamConfig::SetFormat is given, as capture programs fill it in:
// they write the rate, bits and channels they want into an entry's type and leave
// the rest as it was. The block's sample type (its tag or sub-format), rate, bits
// and channels make the format; its block alignment and byte rate are derived, and
// its channel mask too (the usual one of its channel count), unless it is an
// extensible block whose own mask names one speaker a channel. False when those
// fields make no output format.
bool ChosenOutputFormat(const uint8_t* block, uint32_t size, feed::FeedFormat* format);
