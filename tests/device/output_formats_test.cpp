// The format policy: which formats are output formats, how one is made, the
// usual channel masks and how a feed's format reaches a connection.
#include <gtest/gtest.h>

#include "device/output_formats.h"
#include "platform.h"
#include "section_memory.h"

namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;

TEST(OutputFormatsTest, TheUsualMasksOfEachChannelCount) {
  const uint32_t fl = SPEAKER_FRONT_LEFT, fr = SPEAKER_FRONT_RIGHT, fc = SPEAKER_FRONT_CENTER;
  const uint32_t lfe = SPEAKER_LOW_FREQUENCY, bl = SPEAKER_BACK_LEFT, br = SPEAKER_BACK_RIGHT;
  const uint32_t bc = SPEAKER_BACK_CENTER, sl = SPEAKER_SIDE_LEFT, sr = SPEAKER_SIDE_RIGHT;
  const struct {
    uint16_t channels;
    uint32_t mask;
  } cases[] = {
      {0, 0},
      {1, fc},
      {2, fl | fr},
      {3, fl | fr | fc},
      {4, fl | fr | bl | br},
      {5, fl | fr | fc | bl | br},
      {6, fl | fr | fc | lfe | bl | br},            // 5.1, the platform's published mask 0x3F
      {7, fl | fr | fc | lfe | bc | sl | sr},       // 6.1
      {8, fl | fr | fc | lfe | bl | br | sl | sr},  // 7.1 with side speakers, 0x63F
      {9, 0},                                       // none is usual
      {32, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultChannelMask(c.channels), c.mask) << c.channels << " channels";
  }
  EXPECT_EQ(DefaultChannelMask(6), 0x3Fu);
  EXPECT_EQ(DefaultChannelMask(8), 0x63Fu);
}

TEST(OutputFormatsTest, OutputFormatsAreTheSampleTypesWithinTheLimits) {
  feed::FeedFormat extensible24in32 = TestFormat(kPcm, 2, 48000, 32);
  extensible24in32.validBits = 24;
  const struct {
    const char* name;
    feed::FeedFormat format;
    bool output;
  } cases[] = {
      {"16-bit stereo at 48 kHz", TestFormat(kPcm, 2, 48000, 16), true},
      {"8-bit mono at the lowest rate", TestFormat(kPcm, 1, kMinOutputRate, 8), true},
      {"24-bit 7.1 at the highest rate", TestFormat(kPcm, 8, kMaxOutputRate, 24), true},
      {"32-bit integer", TestFormat(kPcm, 2, 44100, 32), true},
      {"float 32", TestFormat(kFloat, 6, 96000, 32), true},
      {"float 64 is the feed's alone", TestFormat(kFloat, 2, 48000, 64), false},
      {"below the lowest rate", TestFormat(kPcm, 2, kMinOutputRate - 1, 16), false},
      {"above the highest rate", TestFormat(kPcm, 2, kMaxOutputRate + 1, 16), false},
      {"more channels than the most", TestFormat(kPcm, kMaxOutputChannels + 1, 48000, 16), false},
      {"fewer valid bits than the container", extensible24in32, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOutputFormat(c.format), c.output) << c.name;
}

TEST(OutputFormatsTest, MadeFormatsAreWholeAndParseAgain) {
  const struct {
    const char* name;
    uint32_t rate;
    uint16_t bits;
    feed::SampleKind kind;
    uint16_t channels;
    bool made;
    bool extensible;
    uint32_t mask;
  } cases[] = {
      {"16-bit stereo: a WAVEFORMATEX", 44100, 16, feed::SampleKind::kInteger, 2, true, false, 0},
      {"float mono", 8000, 32, feed::SampleKind::kFloat, 1, true, false, 0},
      {"24-bit 5.1: extensible, the 5.1 mask", 48000, 24, feed::SampleKind::kInteger, 6, true, true,
       0x3F},
      {"8-bit 3 channels", 22050, 8, feed::SampleKind::kInteger, 3, true, true, 0x7},
      {"float 7.1 at the highest rate", kMaxOutputRate, 32, feed::SampleKind::kFloat, 8, true, true,
       0x63F},
      {"float 64: not an output type", 48000, 64, feed::SampleKind::kFloat, 2, false, false, 0},
      {"20 bits: not a type", 48000, 20, feed::SampleKind::kInteger, 2, false, false, 0},
      {"no channels", 48000, 16, feed::SampleKind::kInteger, 0, false, false, 0},
      {"9 channels", 48000, 16, feed::SampleKind::kInteger, 9, false, false, 0},
      {"too slow", 7999, 16, feed::SampleKind::kInteger, 2, false, false, 0},
  };
  for (const auto& c : cases) {
    feed::FeedFormat f{};
    ASSERT_EQ(MakeOutputFormat(c.rate, c.bits, c.kind, c.channels, &f), c.made) << c.name;
    if (!c.made) continue;
    EXPECT_EQ(f.blockAlign, c.channels * c.bits / 8) << c.name;
    EXPECT_EQ(f.byteRate, c.rate * f.blockAlign) << c.name;
    EXPECT_EQ(f.extensible, c.extensible) << c.name;
    EXPECT_EQ(f.channelMask, c.mask) << c.name;
    EXPECT_TRUE(IsOutputFormat(f)) << c.name;
    feed::FeedFormat again{};
    ASSERT_TRUE(feed::ParseFeedFormat(f.bytes, f.size, &again)) << c.name;
    EXPECT_TRUE(feed::SameFormat(again, f) && again.channelMask == f.channelMask) << c.name;
  }
}

TEST(OutputFormatsTest, HowTheFeedsFormatReachesTheConnection) {
  const feed::FeedFormat float48 = TestFormat(kFloat, 2, 48000, 32);
  const feed::FeedFormat wide = TestFormat(kFloat, 32, 48000, 32);
  const struct {
    const char* name;
    feed::FeedFormat feedFormat;
    feed::FeedFormat connected;
    Conversion expected;
  } cases[] = {
      {"the feed's own", float48, float48, Conversion::kCopy},
      {"the feed's own beyond the output limits", wide, wide, Conversion::kCopy},
      {"16 bits of the same", float48, TestFormat(kPcm, 2, 48000, 16), Conversion::kSamples},
      {"16 bits of 32 channels", wide, TestFormat(kPcm, 32, 48000, 16), Conversion::kSamples},
      {"float 64 of the same rate and channels", float48, TestFormat(kFloat, 2, 48000, 64),
       Conversion::kSamples},
      {"another rate", float48, TestFormat(kPcm, 2, 44100, 16), Conversion::kConvert},
      {"other channels", float48, TestFormat(kPcm, 1, 48000, 16), Conversion::kConvert},
      {"32 channels into stereo", wide, TestFormat(kPcm, 2, 48000, 16), Conversion::kConvert},
      {"another rate in float 64: not an output", float48, TestFormat(kFloat, 2, 44100, 64),
       Conversion::kNone},
      {"other channels beyond the most", float48, TestFormat(kPcm, 9, 48000, 16),
       Conversion::kNone},
      {"a rate beyond the highest", float48, TestFormat(kPcm, 2, 384000, 16), Conversion::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConversionOf(c.feedFormat, c.connected), c.expected) << c.name;
  }
}

}  // namespace
