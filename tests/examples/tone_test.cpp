// The generated tone: its format, its samples in both sample types, and blocks
// that join without a seam.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tone.h"

namespace {

// The sample index counts across channels: channel c of a frame is frame * channels + c. The bytes
// join low first and the cast restores the sign, so 0x00, 0xC0 make 0xC000, which is 49152 as an
// int and -16384 as int16_t.
int16_t Pcm16At(const std::vector<uint8_t>& b, size_t sample) {
  return static_cast<int16_t>(b[2 * sample] | (b[2 * sample + 1] << 8));
}

float FloatAt(const std::vector<uint8_t>& b, size_t sample) {
  // The top byte is widened before its shift because 0xBF << 24, as in -0.5f, does not fit a
  // signed int.
  const uint32_t bits = b[4 * sample] | (b[4 * sample + 1] << 8) | (b[4 * sample + 2] << 16) |
                        (static_cast<uint32_t>(b[4 * sample + 3]) << 24);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A new generator is built for each call, so a block can depend on first but not on state left by
// an earlier block. The seam and hour tests rest on this.
std::vector<uint8_t> Render(const WavFormat& f, double frequency, uint64_t first, uint32_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(n) * f.blockAlign);
  ToneGenerator(f, frequency).Render(first, n, out.data());
  return out;
}

TEST(ToneTest, FormatsAreValidPcmAndFloat) {
  const WavFormat pcm = MakeToneFormat(44100, 2, false);
  EXPECT_EQ(pcm.formatTag, kWavTagPcm);
  EXPECT_EQ(pcm.bitsPerSample, 16);
  EXPECT_EQ(pcm.blockAlign, 4);
  EXPECT_EQ(pcm.avgBytesPerSec, 176400u);
  EXPECT_TRUE(CheckWavFormat(pcm)) << CheckWavFormat(pcm).message;

  const WavFormat flt = MakeToneFormat(384000, 8, true);
  EXPECT_EQ(flt.formatTag, kWavTagIeeeFloat);
  EXPECT_EQ(flt.bitsPerSample, 32);
  EXPECT_EQ(flt.blockAlign, 32);
  EXPECT_EQ(flt.avgBytesPerSec, 384000u * 32);
  EXPECT_TRUE(CheckWavFormat(flt)) << CheckWavFormat(flt).message;
}

// A quarter period of one frame: 0, +peak, 0, -peak, in every channel alike.
TEST(ToneTest, SamplesFollowTheSineAtHalfScale) {
  const WavFormat pcm = MakeToneFormat(8000, 3, false);
  const std::vector<uint8_t> p = Render(pcm, 2000, 0, 4);
  // Half of 32767 is 16383.5, a tie that lrint takes to the even 16384 in the default rounding
  // mode.
  const int16_t expected[4] = {0, 16384, 0, -16384};  // lrint(0.5 * 32767)
  for (size_t frame = 0; frame < 4; ++frame) {
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(Pcm16At(p, frame * 3 + c), expected[frame])
          << "frame " << frame << " channel " << c;
    }
  }
  EXPECT_EQ(p[2], 0x00);  // little-endian 16384 in the first channel of frame 1
  EXPECT_EQ(p[3 * 2 + 1], 0x40);

  const WavFormat flt = MakeToneFormat(8000, 2, true);
  const std::vector<uint8_t> f = Render(flt, 2000, 0, 4);
  const float fexpected[4] = {0.0f, 0.5f, 0.0f, -0.5f};
  for (size_t frame = 0; frame < 4; ++frame) {
    for (size_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(FloatAt(f, frame * 2 + c), fexpected[frame], 1e-7)
          << "frame " << frame << " channel " << c;
    }
  }
}

// At 441 Hz and 44100 Hz a period is 100 frames, so a crest falls exactly on frame 25 and the peak
// can be compared for equality.
TEST(ToneTest, PeakStaysAtHalfScaleOverASecond) {
  const WavFormat pcm = MakeToneFormat(44100, 1, false);
  const std::vector<uint8_t> p = Render(pcm, 441, 0, 44100);
  int peak = 0;
  for (size_t i = 0; i < 44100; ++i) peak = std::max(peak, std::abs(int{Pcm16At(p, i)}));
  EXPECT_EQ(peak, 16384);
}

// 997 shares no factor with 48000, so each 7-frame block starts at a different phase. 1000 is 142
// * 7 + 6, so the last block starts at 994 and has 6 frames.
TEST(ToneTest, BlocksJoinWithoutASeam) {
  for (bool isFloat : {false, true}) {
    SCOPED_TRACE(isFloat ? "float" : "pcm");
    const WavFormat f = MakeToneFormat(48000, 2, isFloat);
    const std::vector<uint8_t> whole = Render(f, 997, 0, 1000);
    std::vector<uint8_t> pieces;
    for (uint32_t first = 0; first < 1000; first += 7) {
      const std::vector<uint8_t> block = Render(f, 997, first, std::min(7u, 1000 - first));
      pieces.insert(pieces.end(), block.begin(), block.end());
    }
    EXPECT_EQ(pieces, whole);
  }
}

TEST(ToneTest, PhaseHoldsAnHourIn) {
  // 1000 Hz at 48000 Hz: 48 frames a period, a peak 12 frames into each one.
  const WavFormat pcm = MakeToneFormat(48000, 1, false);
  const uint64_t hour = 48000ull * 3600;
  // The hour is 172,800,000 frames, or 3,600,000 whole periods, so the phase must be back at zero.
  // 25 frames reach the half-period crossing at index 24.
  const std::vector<uint8_t> p = Render(pcm, 1000, hour, 25);
  EXPECT_EQ(Pcm16At(p, 0), 0);
  EXPECT_EQ(Pcm16At(p, 12), 16384);
  EXPECT_EQ(Pcm16At(p, 24), 0);
}

}  // namespace
