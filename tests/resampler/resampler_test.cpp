#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "resample_stream.h"
#include "resampler/resampler.h"

namespace {

using resampler::Converted;
using resampler::Resampler;

constexpr double kPi = 3.14159265358979323846;

struct Rates {
  uint32_t in;
  uint32_t out;
};

// The conversions the device makes most, both ways, and a few odd ones.
const Rates kConversions[] = {
    {44100, 48000},  // CD audio to a capture program's usual rate
    {48000, 44100},  // and back
    {48000, 16000},  // to a speech rate: a whole ratio, down
    {16000, 48000},  // up by a whole ratio
    {8000, 44100},   // a ratio in lowest terms of 80:441, up a long way
    {96000, 44100},  // down by more than two
    {44100, 44100},  // the same rate: the filter's delay alone
};

// Interleaved frames of `channels` sines, channel c at `hz` x (c + 1), amplitude 0.5.
std::vector<float> Sines(uint32_t channels, uint32_t rate, double hz, uint64_t frames) {
  std::vector<float> samples(frames * channels);
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      samples[i * channels + c] = static_cast<float>(
          0.5 * std::sin(2 * kPi * hz * (c + 1) * static_cast<double>(i) / rate));
    }
  }
  return samples;
}

std::string Name(const Rates& rates, int quality) {
  return std::to_string(rates.in) + " -> " + std::to_string(rates.out) + " Hz, quality " +
         std::to_string(quality);
}

TEST(ResamplerTest, InitRefusesWhatItCannotConvert) {
  const struct {
    uint32_t channels, in, out;
    int quality;
    const char* why;
  } cases[] = {
      {0, 48000, 44100, 5, "no channel"},
      {2, 0, 44100, 5, "no input rate"},
      {2, 48000, 0, 5, "no output rate"},
      {2, 48000, 44100, resampler::kMinQuality - 1, "a quality below the scale"},
      {2, 48000, 44100, resampler::kMaxQuality + 1, "a quality above it"},
  };
  for (const auto& c : cases) {
    Resampler resampler;
    // A converter made before is gone after a refused Init too.
    ASSERT_TRUE(resampler.Init(1, 44100, 48000, resampler::kDeviceUpQuality));
    EXPECT_FALSE(resampler.Init(c.channels, c.in, c.out, c.quality)) << c.why;
    EXPECT_FALSE(resampler.Ready()) << c.why;
    float in[8] = {};
    float out[8] = {};
    const Converted done = resampler.Process(in, 4, out, 4);
    EXPECT_EQ(done.consumed + done.produced, 0u) << c.why;
    EXPECT_EQ(resampler.Flush(out, 4), 0u) << c.why;
    EXPECT_EQ(resampler.OutputFor(100) + resampler.InputFor(100) + resampler.MaxOutputFor(100), 0u)
        << c.why;
  }
}

// Each channel's output is its own sine at the output rate, in time with the input
// (frame k at k / outRate, no leading delay), at every quality: a wrong or inverted
// ratio, a delay, channels swapped or mixed, all show as a large error.
TEST(ResamplerTest, EachChannelIsItsOwnSineInTimeAtTheOutputRate) {
  constexpr uint32_t kChannels = 3;
  constexpr double kHz = 440;
  for (const Rates& rates : kConversions) {
    for (int quality = resampler::kMinQuality; quality <= resampler::kMaxQuality; ++quality) {
      Resampler resampler;
      ASSERT_TRUE(resampler.Init(kChannels, rates.in, rates.out, quality)) << Name(rates, quality);
      const std::vector<float> in = Sines(kChannels, rates.in, kHz, rates.in / 5);
      const StreamRun run = StreamThrough(resampler, in, rates.in / 100);
      const std::vector<float> ideal = Sines(kChannels, rates.out, kHz, rates.out / 5);
      ASSERT_EQ(run.out.size(), ideal.size()) << Name(rates, quality);
      // Away from the stream's two ends, where the input's edges ring.
      const uint64_t edge = 2 * uint64_t{resampler.OutputLatency()} + 8;
      double worst = 0;
      for (uint64_t i = edge * kChannels; i + edge * kChannels < ideal.size(); ++i) {
        worst = std::fmax(worst, std::fabs(run.out[i] - ideal[i]));
      }
      // Quality 0 passes 440 Hz (and 1,320 Hz, the third channel, at 8 kHz) within
      // about -50 dB of 0.5; the higher qualities far better.
      EXPECT_LT(worst, 2e-3) << Name(rates, quality);
    }
  }
}

// Streaming in 10 ms blocks, or with output room that runs out in every call, makes
// what one call for the whole signal makes: no state is lost between calls.
TEST(ResamplerTest, BlocksOfAnySizeMakeWhatOneLongBlockMakes) {
  constexpr uint32_t kChannels = 2;
  for (const Rates& rates : kConversions) {
    const int quality = resampler::DeviceQuality(rates.in, rates.out);
    const std::vector<float> in = Sines(kChannels, rates.in, 997, rates.in / 2);
    Resampler whole;
    ASSERT_TRUE(whole.Init(kChannels, rates.in, rates.out, quality));
    const StreamRun once = StreamThrough(whole, in, rates.in);
    ASSERT_EQ(once.calls, 1u) << Name(rates, quality);

    std::mt19937 random(rates.in + rates.out);
    const struct {
      uint32_t block;
      std::function<uint32_t(uint32_t)> room;
      const char* how;
    } streams[] = {
        {rates.in / 100, [](uint32_t) { return 0u; }, "10 ms blocks"},
        {rates.in / 100, [&](uint32_t) { return 1 + random() % 200; }, "output room of 1-200"},
        {1, [](uint32_t) { return 0u; }, "one frame at a time"},
    };
    for (const auto& stream : streams) {
      Resampler streamed;
      ASSERT_TRUE(streamed.Init(kChannels, rates.in, rates.out, quality));
      const StreamRun run = StreamThrough(streamed, in, stream.block, stream.room);
      ASSERT_EQ(run.out.size(), once.out.size()) << Name(rates, quality) << ", " << stream.how;
      double worst = 0;
      for (size_t i = 0; i < run.out.size(); ++i) {
        worst = std::fmax(worst, std::fabs(run.out[i] - once.out[i]));
      }
      // The same sums in the same order: any difference is the float rounding of a
      // history copied at other points.
      EXPECT_LE(worst, 1e-6) << Name(rates, quality) << ", " << stream.how;
    }
  }
}

// The counts the device plans with are exact in every state: what a call makes is
// what OutputFor said, InputFor is the least input for the output asked, the whole
// stream with its tail is the input's length at the output rate, and what is owed
// never passes OutputLatency.
TEST(ResamplerTest, TheFrameAccountingIsExact) {
  constexpr uint32_t kChannels = 2;
  for (const Rates& rates : kConversions) {
    for (int quality : {resampler::kMinQuality, resampler::DeviceQuality(rates.in, rates.out),
                        resampler::kMaxQuality}) {
      const std::string name = Name(rates, quality);
      Resampler resampler;
      ASSERT_TRUE(resampler.Init(kChannels, rates.in, rates.out, quality)) << name;
      EXPECT_EQ(resampler.OutputLatency(),
                (uint64_t{resampler.InputLatency()} * rates.out + rates.in - 1) / rates.in)
          << name;
      const std::vector<float> in(2000 * kChannels, 0.25f);
      std::vector<float> out(4000 * kChannels);
      std::mt19937 random(quality + rates.in);
      uint64_t taken = 0;
      uint64_t made = 0;
      uint32_t mostHeldBack = 0;
      for (int call = 0; call < 400; ++call) {
        const uint32_t offered = random() % 600;
        const uint32_t room = random() % 700;
        const uint64_t predicted = resampler.OutputFor(offered);
        const uint64_t needed = resampler.InputFor(room);
        ASSERT_LE(predicted, resampler.MaxOutputFor(offered)) << name << ", call " << call;
        const Converted done = resampler.Process(in.data(), offered, out.data(), room);
        ASSERT_EQ(done.produced, predicted < room ? predicted : room) << name << ", call " << call;
        // Enough input makes all the output asked for; one frame less does not.
        if (room > 0 && offered >= needed) {
          ASSERT_EQ(done.produced, room) << name << ", call " << call;
        }
        if (room > 0 && offered < needed) {
          ASSERT_LT(done.produced, room) << name << ", call " << call;
        }
        taken += done.consumed;
        made += done.produced;
        ASSERT_EQ(resampler.HeldBack(), (taken * rates.out + rates.in - 1) / rates.in - made)
            << name << ", call " << call;
        if (resampler.HeldBack() > mostHeldBack) mostHeldBack = resampler.HeldBack();
      }
      EXPECT_EQ(mostHeldBack, resampler.OutputLatency()) << name;
      // The tail, a few frames at a time: then nothing more, until Reset.
      const uint32_t owed = resampler.HeldBack();
      uint32_t flushed = 0;
      for (uint32_t written; (written = resampler.Flush(out.data(), 7)) != 0;) flushed += written;
      EXPECT_EQ(flushed, owed) << name;
      EXPECT_EQ(resampler.HeldBack(), 0u) << name;
      const Converted after = resampler.Process(in.data(), 100, out.data(), 100);
      EXPECT_EQ(after.consumed + after.produced + resampler.OutputFor(100), 0u) << name;
    }
  }
}

// The tail Flush writes is the stream's own end, as if silence followed the input up
// to its end in time; and a stream after Reset is made as a new converter makes it.
TEST(ResamplerTest, FlushEndsTheStreamAndResetStartsANewOne) {
  constexpr uint32_t kChannels = 2;
  for (const Rates& rates : kConversions) {
    const int quality = resampler::DeviceQuality(rates.in, rates.out);
    const std::string name = Name(rates, quality);
    const std::vector<float> in = Sines(kChannels, rates.in, 1000, rates.in / 10);
    Resampler used;
    ASSERT_TRUE(used.Init(kChannels, rates.in, rates.out, quality));
    const StreamRun run = StreamThrough(used, in, rates.in / 100);
    ASSERT_EQ(run.out.size(), uint64_t{rates.out / 10} * kChannels) << name;

    // The same input with silence after it, converted without a flush.
    std::vector<float> padded = in;
    padded.resize(in.size() + 2 * uint64_t{used.InputLatency()} * kChannels, 0.0f);
    Resampler plain;
    ASSERT_TRUE(plain.Init(kChannels, rates.in, rates.out, quality));
    std::vector<float> out(padded.size() * 2 * rates.out / rates.in + 16);
    const Converted done =
        plain.Process(padded.data(), static_cast<uint32_t>(padded.size() / kChannels), out.data(),
                      static_cast<uint32_t>(out.size() / kChannels));
    ASSERT_GE(uint64_t{done.produced} * kChannels, run.out.size()) << name;
    double worst = 0;
    for (size_t i = 0; i < run.out.size(); ++i)
      worst = std::fmax(worst, std::fabs(run.out[i] - out[i]));
    EXPECT_LE(worst, 1e-6) << name;
    // Which is the sine still where the tail begins (not silence, nor a jump).
    const std::vector<float> ideal = Sines(kChannels, rates.out, 1000, rates.out / 10);
    const size_t tail = run.out.size() - uint64_t{used.OutputLatency()} * kChannels;
    for (size_t i = tail; i < tail + 4 * kChannels; ++i) {
      EXPECT_NEAR(run.out[i], ideal[i], 2e-3) << name << ", sample " << i;
    }

    used.Reset();
    const StreamRun again = StreamThrough(used, in, rates.in / 100);
    Resampler fresh;
    ASSERT_TRUE(fresh.Init(kChannels, rates.in, rates.out, quality));
    EXPECT_EQ(again.out, StreamThrough(fresh, in, rates.in / 100).out) << name;
  }
}

}  // namespace
