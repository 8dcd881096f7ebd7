// The channel rules, one frame of float audio through the pipeline at the feed's
// rate into float outputs, against the outputs the header's coefficients give,
// worked out here from sqrt(1/2) and the rows' sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device/convert_pipeline.h"
#include "platform.h"

namespace {

const double a = std::sqrt(0.5);  // -3 dB

constexpr uint32_t FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT, FC = SPEAKER_FRONT_CENTER;
constexpr uint32_t LFE = SPEAKER_LOW_FREQUENCY, BL = SPEAKER_BACK_LEFT, BR = SPEAKER_BACK_RIGHT;
constexpr uint32_t BC = SPEAKER_BACK_CENTER, SL = SPEAKER_SIDE_LEFT, SR = SPEAKER_SIDE_RIGHT;
constexpr uint32_t kFiveOne = FL | FR | FC | LFE | BL | BR;
constexpr uint32_t kSevenOne = kFiveOne | SL | SR;

// Float 32 at 48 kHz, extensible with `mask`, or a WAVEFORMATEX for mask 0.
feed::FeedFormat Layout(uint16_t channels, uint32_t mask) {
  return feed::MakeFormat(feed::SampleKind::kFloat, 32, 48000, channels, mask != 0, mask);
}

struct Mixed {
  std::vector<float> frame;
  uint64_t clipped;
};

Mixed MixThrough(const feed::FeedFormat& in, const std::vector<float>& frame,
                 const feed::FeedFormat& out) {
  ConvertPipeline pipeline;
  pipeline.Connect(out, 1);
  EXPECT_EQ(pipeline.BeginStream(in), Conversion::kConvert);
  std::vector<float> got(out.channels);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(got.data());
  const uint32_t feedFrames = pipeline.FeedFramesFor(1);
  EXPECT_EQ(feedFrames, 1u);
  std::memcpy(pipeline.FeedTarget(buffer, 1), frame.data(), in.blockAlign);
  pipeline.Convert(buffer, 1, feedFrames);
  return {got, pipeline.Counts().samplesClipped};
}

std::vector<float> Ramp(uint16_t channels) {
  std::vector<float> v(channels);
  for (uint16_t i = 0; i < channels; ++i) v[i] = static_cast<float>(i + 1) / 20;
  return v;
}

TEST(ChannelMatrixTest, LayoutsMixAsTheRulesSay) {
  const std::vector<float> fiveOne = {0.4f, 0.2f, 0.3f, 0.9f, 0.1f, -0.1f};
  const std::vector<float> sevenOne = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  const std::vector<float> twelve = Ramp(12);
  double evens = 0, odds = 0;
  for (int i = 0; i < 12; ++i) (i % 2 == 0 ? evens : odds) += twelve[i];
  const double q = 1 / (1 + a);  // a row of 1 and sqrt(1/2)
  const struct {
    const char* name;
    feed::FeedFormat in;
    std::vector<float> frame;
    feed::FeedFormat out;
    std::vector<double> expected;
  } cases[] = {
      {"mono into stereo: both at full level", Layout(1, 0), {0.5f}, Layout(2, 0), {0.5, 0.5}},
      {"stereo into mono: the mean", Layout(2, 0), {0.5f, -0.25f}, Layout(1, 0), {0.125}},
      {"5.1 into stereo: C and surround at -3 dB, LFE out, / (1 + 2a)",
       Layout(6, 0),
       fiveOne,
       Layout(2, 0),
       {(0.4 + a * 0.3 + a * 0.1) / (1 + 2 * a), (0.2 + a * 0.3 - a * 0.1) / (1 + 2 * a)}},
      {"5.1 at full scale into stereo reaches full scale, no more",
       Layout(6, 0),
       {1, 1, 1, 1, 1, 1},
       Layout(2, 0),
       {1.0, 1.0}},
      {"5.1 at minus full scale", Layout(6, 0), {-1, -1, -1, -1, -1, -1}, Layout(2, 0), {-1, -1}},
      {"7.1 into stereo: back and side at -3 dB, / (1 + 3a)",
       Layout(8, 0),
       sevenOne,
       Layout(2, 0),
       {(0.1 + a * (0.3 + 0.5 + 0.7)) / (1 + 3 * a), (0.2 + a * (0.3 + 0.6 + 0.8)) / (1 + 3 * a)}},
      {"quad into stereo",
       Layout(4, 0),
       {0.5f, -0.5f, 0.25f, 0.75f},
       Layout(2, 0),
       {(0.5 + a * 0.25) * q, (-0.5 + a * 0.75) * q}},
      {"5.1 into mono: L, R at -3 dB, C, surrounds at -6 dB, / (2 + 2a)",
       Layout(6, 0),
       fiveOne,
       Layout(1, 0),
       {(a * 0.4 + a * 0.2 + 0.3 + 0.5 * 0.1 - 0.5 * 0.1) / (2 + 2 * a)}},
      {"stereo into 5.1: the front pair alone",
       Layout(2, 0),
       {0.5f, -0.25f},
       Layout(6, 0),
       {0.5, -0.25, 0, 0, 0, 0}},
      {"mono into 5.1: the centre alone", Layout(1, 0), {0.5f}, Layout(6, 0), {0, 0, 0.5, 0, 0, 0}},
      {"mono into quad: the front pair at full level",
       Layout(1, 0),
       {0.5f},
       Layout(4, 0),
       {0.5, 0.5, 0, 0}},
      {"stereo into three channels", Layout(2, 0), {0.5f, -0.25f}, Layout(3, 0), {0.5, -0.25, 0}},
      {"an unusual mask: front pair and back centre",
       Layout(3, FL | FR | BC),
       {0.2f, 0.4f, 0.6f},
       Layout(2, 0),
       {(0.2 + a * 0.6) * q, (0.4 + a * 0.6) * q}},
      {"top front speakers fold down at -3 dB",
       Layout(4, FL | FR | SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_FRONT_RIGHT),
       {0.2f, 0.4f, 0.6f, 0.8f},
       Layout(2, 0),
       {(0.2 + a * 0.6) * q, (0.4 + a * 0.8) * q}},
      {"channels beyond the mask go as pairs",
       Layout(4, FL | FR),
       {0.1f, 0.2f, 0.3f, 0.4f},
       Layout(2, 0),
       {(0.1 + 0.3) / 2, (0.2 + 0.4) / 2}},
      {"a reserved bit is no speaker",
       Layout(3, FL | FR | 0x100000),
       {0.1f, 0.2f, 0.3f},
       Layout(2, 0),
       {(0.1 + 0.3) / 2, 0.2 / 2}},
      {"12 channels without a layout into stereo: evens left, odds right, / 6",
       Layout(12, 0),
       twelve,
       Layout(2, 0),
       {evens / 6, odds / 6}},
      {"6.1 into 5.1: the sides move to the free back speakers, back centre at -3 dB",
       Layout(7, 0),
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f},
       Layout(6, 0),
       {0.1 * q, 0.2 * q, 0.3 * q, 0.4 * q, (0.6 + a * 0.5) * q, (0.7 + a * 0.5) * q}},
      {"7.1 into 5.1 with sides: the backs share the sides at -3 dB",
       Layout(8, 0),
       sevenOne,
       Layout(6, FL | FR | FC | LFE | SL | SR),
       {0.1 * q, 0.2 * q, 0.3 * q, 0.4 * q, (0.7 + a * 0.5) * q, (0.8 + a * 0.6) * q}},
      {"5.1 into an output of no front speaker: the fronts everywhere",
       Layout(6, 0),
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
       Layout(2, BL | BR),
       {(0.1 + 0.2 + 0.3 + 0.5) / 4, (0.1 + 0.2 + 0.3 + 0.6) / 4}},
  };
  for (const auto& c : cases) {
    const Mixed mixed = MixThrough(c.in, c.frame, c.out);
    ASSERT_EQ(mixed.frame.size(), c.expected.size()) << c.name;
    for (size_t o = 0; o < c.expected.size(); ++o) {
      EXPECT_NEAR(mixed.frame[o], c.expected[o], 1e-6) << c.name << ", output " << o;
    }
    EXPECT_EQ(mixed.clipped, 0u) << c.name;
  }
}

// Full scale on every channel never clips, into every usual layout, from every
// usual layout and from the most channels.
TEST(ChannelMatrixTest, FullScaleOnEveryInputDoesNotClip) {
  for (uint16_t in : {1, 2, 3, 4, 5, 6, 7, 8, 12, 32}) {
    for (uint16_t out = kMinOutputChannels; out <= kMaxOutputChannels; ++out) {
      if (in == out) continue;
      for (float level : {1.0f, -1.0f}) {
        const Mixed mixed =
            MixThrough(Layout(in, 0), std::vector<float>(in, level), Layout(out, 0));
        EXPECT_EQ(mixed.clipped, 0u) << in << " into " << out << " at " << level;
        for (float v : mixed.frame) EXPECT_LE(std::fabs(v), 1.0f) << in << " into " << out;
      }
    }
  }
}

// Where a layout meets itself, nothing is mixed.
TEST(ChannelMatrixTest, TheSameLayoutIsTheIdentity) {
  for (uint16_t channels = 1; channels <= kMaxOutputChannels; ++channels) {
    const uint32_t mask = DefaultChannelMask(channels);
    EXPECT_TRUE(MakeChannelMatrix(channels, mask, channels, mask).identity) << channels;
  }
  EXPECT_TRUE(MakeChannelMatrix(4, FL | FR, 4, FL | FR).identity);
  // 5.1 with back speakers is 5.1 with side ones: each surround moves at full level.
  EXPECT_TRUE(MakeChannelMatrix(6, kFiveOne, 6, FL | FR | FC | LFE | SL | SR).identity);
  EXPECT_FALSE(MakeChannelMatrix(8, kSevenOne, 8, kSevenOne & ~LFE).identity);
}

}  // namespace
