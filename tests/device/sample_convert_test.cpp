/*
 * Checks how feed audio becomes 16-bit PCM, and when it may be delivered at all. The first two
 * tests pass raw sample bytes through ConvertToPcm16 and compare the results with fixed values,
 * first one mono sample at a time, then a stereo pair of frames. The last test gives HowToDeliver
 * a feed format and a connected format and expects a copy, a conversion or nothing. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "device/sample_convert.h"
#include "section_memory.h"

namespace {

// One sample of each type converted against values worked out by hand: full
// scale, the smallest steps, rounding halves and clipping.
TEST(SampleConvertTest, EachSampleTypeRoundsAndClipsToSixteenBits) {
  // The arguments are the format tag (1 for PCM, 3 for float), channels, rate and bits per sample.
  const feed::FeedFormat u8 = TestFormat(1, 1, 48000, 8);
  const feed::FeedFormat s16 = TestFormat(1, 1, 48000, 16);
  const feed::FeedFormat s24 = TestFormat(1, 1, 48000, 24);
  const feed::FeedFormat s32 = TestFormat(1, 1, 48000, 32);
  const feed::FeedFormat f32 = TestFormat(3, 1, 48000, 32);
  const feed::FeedFormat f64 = TestFormat(3, 1, 48000, 64);
  // Keeps the low three bytes of a little-endian int, so the sign survives in the top bit of the
  // third: -0x80 becomes 80 FF FF.
  auto int24 = [](int32_t v) {
    std::vector<uint8_t> b(3);
    std::memcpy(b.data(), &v, 3);
    return b;
  };
  // The argument's type sets the width, so a literal must match its row's format: 1.0f gives four
  // bytes, -0.25 gives eight.
  auto bytesOf = [](auto v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round towards plus infinity, not away from zero. In 24 bits a 16-bit step is 0x100, so
  // 0x80 gives 1, -0x80 gives 0 and -0x81 gives -1. Full scale 0x7FFFFF would round to 32768 and
  // is clipped to 32767.
  const struct {
    const char* name;
    const feed::FeedFormat* format;
    std::vector<uint8_t> in;
    int16_t expected;
  } cases[] = {
      {"u8 silence", &u8, {128}, 0},
      {"u8 lowest", &u8, {0}, -32768},
      {"u8 highest", &u8, {255}, 127 * 256},
      {"s16 as it is", &s16, bytesOf(int16_t{-12345}), -12345},
      {"s24 full scale", &s24, int24(0x7FFFFF), 32767},
      {"s24 lowest", &s24, int24(-0x800000), -32768},
      {"s24 just below half a step", &s24, int24(0x7F), 0},
      {"s24 half a step rounds up", &s24, int24(0x80), 1},
      {"s24 minus half a step rounds up", &s24, int24(-0x80), 0},
      {"s24 just beyond minus half a step", &s24, int24(-0x81), -1},
      {"s24 a whole step", &s24, int24(0x100), 1},
      {"s32 full scale", &s32, bytesOf(int32_t{0x7FFFFFFF}), 32767},
      {"s32 lowest", &s32, bytesOf(int32_t{-0x7FFFFFFF - 1}), -32768},
      {"s32 half a step", &s32, bytesOf(int32_t{0x8000}), 1},
      {"f32 1.0 clips", &f32, bytesOf(1.0f), 32767},
      {"f32 -1.0", &f32, bytesOf(-1.0f), -32768},
      {"f32 beyond full scale", &f32, bytesOf(3.5f), 32767},
      {"f32 below full scale", &f32, bytesOf(-3.5f), -32768},
      {"f32 half", &f32, bytesOf(0.5f), 16384},
      {"f32 half a step rounds up", &f32, bytesOf(0.5f / 32768), 1},
      {"f32 just under half a step", &f32, bytesOf(0.49f / 32768), 0},
      {"f32 minus half a step rounds up", &f32, bytesOf(-0.5f / 32768), 0},
      {"f32 infinity", &f32, bytesOf(std::numeric_limits<float>::infinity()), 32767},
      {"f32 minus infinity", &f32, bytesOf(-std::numeric_limits<float>::infinity()), -32768},
      {"f32 not a number", &f32, bytesOf(std::numeric_limits<float>::quiet_NaN()), 0},
      {"f64 -0.25", &f64, bytesOf(-0.25), -8192},
      {"f64 not a number", &f64, bytesOf(nan), 0},
  };
  for (const auto& c : cases) {
    // No case expects 0x5555, so a conversion that writes nothing fails every row.
    int16_t out = 0x5555;
    ConvertToPcm16(*c.format, c.in.data(), 1, reinterpret_cast<uint8_t*>(&out));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(SampleConvertTest, FramesKeepTheirChannelsInOrder) {
  const feed::FeedFormat stereo = TestFormat(3, 2, 44100, 32);
  // Four different values, so swapped channels or frames would show. 0.25 * 32768 is 8192.
  const float in[] = {0.25f, -0.25f, 1.0f, 0.0f};
  int16_t out[4] = {};
  // The count is in frames: 2 frames of 2 channels fill all four outputs.
  ConvertToPcm16(stereo, reinterpret_cast<const uint8_t*>(in), 2, reinterpret_cast<uint8_t*>(out));
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], -8192);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], 0);
}

TEST(SampleConvertTest, OnlyTheSameFormatOrSixteenBitsOfTheSameRateAndChannelsTakeTheFeed) {
  const feed::FeedFormat float48 = TestFormat(3, 2, 48000, 32);
  // Equal formats are copied even at 16 bits. Conversion only goes to 16-bit PCM, so float to
  // 32-bit PCM gets nothing although the sample sizes match.
  const struct {
    const char* name;
    feed::FeedFormat feedFormat;
    feed::FeedFormat connected;
    FeedDelivery expected;
  } cases[] = {
      {"the feed's own", float48, float48, FeedDelivery::kCopy},
      {"16 bits of the same", float48, TestFormat(1, 2, 48000, 16), FeedDelivery::kConvert},
      {"16 bits from 24", TestFormat(1, 2, 48000, 24), TestFormat(1, 2, 48000, 16),
       FeedDelivery::kConvert},
      {"16 bits from 16", TestFormat(1, 2, 48000, 16), TestFormat(1, 2, 48000, 16),
       FeedDelivery::kCopy},
      {"another rate", float48, TestFormat(1, 2, 44100, 16), FeedDelivery::kNone},
      {"other channels", float48, TestFormat(1, 1, 48000, 16), FeedDelivery::kNone},
      {"32 bits from float", float48, TestFormat(1, 2, 48000, 32), FeedDelivery::kNone},
      {"float from 16 bits", TestFormat(1, 2, 48000, 16), float48, FeedDelivery::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HowToDeliver(c.feedFormat, c.connected), c.expected) << c.name;
  }
}

}  // namespace
