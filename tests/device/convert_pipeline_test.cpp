// The conversion pipeline as the device's streaming thread drives it: feed frames
// arrive in blocks, buffers go out whole, streams begin and end. Rate conversion is
// judged by measured figures (a least-squares fit of the known tone, exact for a
// pure one), the frame accounting by exact counts, the streaming thread's rule by a
// count of heap blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/convert_pipeline.h"
#include "tone_fit.h"

namespace {

using feed::SampleKind;

feed::FeedFormat Format(SampleKind kind, uint16_t bits, uint32_t rate, uint16_t channels) {
  return feed::MakeFormat(kind, bits, rate, channels, false, 0);
}
feed::FeedFormat Float(uint32_t rate, uint16_t channels) {
  return Format(SampleKind::kFloat, 32, rate, channels);
}
[[maybe_unused]] feed::FeedFormat Pcm16(uint32_t rate, uint16_t channels) {
  return Format(SampleKind::kInteger, 16, rate, channels);
}

// A float tone of `frames` frames, the same in every channel.
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, uint32_t hz, double amplitude,
                          uint32_t frames) {
  std::vector<float> samples(size_t{frames} * channels);
  for (uint32_t n = 0; n < frames; ++n) {
    const float x = static_cast<float>(amplitude * std::sin(TonePhase(n, hz, rate)));
    for (uint16_t c = 0; c < channels; ++c) samples[size_t{n} * channels + c] = x;
  }
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Drives a pipeline as the streaming thread does: feed frames are at hand as they
// arrive, and buffers of a fixed size go out as soon as those frames make one.
class Driver {
 public:
  Driver(ConvertPipeline* pipeline, const feed::FeedFormat& connected, uint32_t bufferFrames)
      : pipeline_(pipeline), connected_(connected), bufferFrames_(bufferFrames) {
    pipeline_->Connect(connected, bufferFrames);
  }

  // A stream begins; the one before it, if any, ends first with the frames at hand.
  Conversion Begin(const feed::FeedFormat& format) {
    EndWithFramesAtHand();
    feedBlock_ = format.blockAlign;
    return pipeline_->BeginStream(format);
  }
  // Feed frames arrive, and the buffers they fill go out.
  void Arrive(const uint8_t* bytes, size_t byteCount) {
    atHand_.insert(atHand_.end(), bytes, bytes + byteCount);
    Take(false);
  }
  // In blocks of `blockFrames`.
  void ArriveInBlocks(const std::vector<uint8_t>& bytes, uint32_t blockFrames) {
    const size_t block = size_t{blockFrames} * feedBlock_;
    for (size_t at = 0; at < bytes.size(); at += block) {
      Arrive(bytes.data() + at, std::min(block, bytes.size() - at));
    }
  }
  // The stream ended: its tail and the rest go out, the last buffer partly filled.
  void End() {
    EndWithFramesAtHand();
    Take(true);
  }
  uint32_t AtHand() const { return static_cast<uint32_t>(atHand_.size() / feedBlock_); }
  // Output frames the frames at hand make now.
  uint32_t Queued() const { return pipeline_->OutputFramesFrom(AtHand()); }

  void EndWithFramesAtHand() {
    if (pipeline_->StreamEnded()) return;
    std::memcpy(pipeline_->InputBlock(), atHand_.data(), atHand_.size());
    pipeline_->EndStream(AtHand());
    atHand_.clear();
  }

  void Take(bool all) {
    std::vector<uint8_t> buffer(size_t{bufferFrames_} * connected_.blockAlign + 1);
    for (;;) {
      const uint32_t queued = Queued();
      const uint32_t frames = queued < bufferFrames_ ? queued : bufferFrames_;
      if (frames == 0 || (frames < bufferFrames_ && !all)) return;
      const uint32_t feedFrames = pipeline_->FeedFramesFor(frames);
      ASSERT_LE(feedFrames, AtHand()) << "the frames at hand make the buffer";
      // One byte off alignment: output buffers need not be aligned.
      uint8_t* out = buffer.data() + 1;
      std::memcpy(pipeline_->FeedTarget(out, frames), atHand_.data(),
                  size_t{feedFrames} * feedBlock_);
      pipeline_->Convert(out, frames, feedFrames);
      output.insert(output.end(), out, out + size_t{frames} * connected_.blockAlign);
      atHand_.erase(atHand_.begin(), atHand_.begin() + size_t{feedFrames} * feedBlock_);
      ++buffers;
    }
  }

  std::vector<uint8_t> output;
  uint32_t buffers = 0;

 private:
  ConvertPipeline* const pipeline_;
  const feed::FeedFormat connected_;
  const uint32_t bufferFrames_;
  uint32_t feedBlock_ = 1;
  std::vector<uint8_t> atHand_;
};

// One stream through a pipeline in 10 ms blocks and 10 ms buffers, its tail at the end;
// without the silence that leads a stream whose rate is converted (checked silent).
std::vector<uint8_t> Converted(const feed::FeedFormat& feed, const std::vector<uint8_t>& bytes,
                               const feed::FeedFormat& connected, uint32_t blockFrames,
                               uint32_t bufferFrames) {
  ConvertPipeline pipeline;
  Driver driver(&pipeline, connected, bufferFrames);
  EXPECT_NE(driver.Begin(feed), Conversion::kNone);
  const size_t lead = size_t{pipeline.LeadFrames()} * connected.blockAlign;
  driver.ArriveInBlocks(bytes, blockFrames);
  driver.End();
  EXPECT_GE(driver.output.size(), lead);
  EXPECT_TRUE(std::all_of(driver.output.begin(), driver.output.begin() + lead, [](uint8_t b) {
    return b == 0;
  })) << "the lead is silence";
  driver.output.erase(driver.output.begin(), driver.output.begin() + lead);
  return driver.output;
}

std::vector<double> Channel(const std::vector<uint8_t>& floats, uint16_t channels, uint16_t c) {
  std::vector<double> out(floats.size() / 4 / channels);
  for (size_t n = 0; n < out.size(); ++n) {
    float x;
    std::memcpy(&x, floats.data() + (n * channels + c) * 4, 4);
    out[n] = x;
  }
  return out;
}

double Db(double powerRatio) { return 10 * std::log10(powerRatio); }

// Output frames left out of a measurement at each end: the tone's start and the
// silence after its end pass through the filter as steps.
constexpr size_t kEdgeFrames = 2000;

// The fit (bench/tone_fit.h, a least-squares fit of the known tone and a constant:
// exact for a pure tone whatever its phase, so that what is left is the
// converter's noise, distortion and aliases) on ideal tones, and on the faults it
// must see.
TEST(ConvertPipelineTest, TheMeasurementIsGoodTo150Decibels) {
  const uint32_t rate = 48000;
  std::vector<double> ideal(rate), rounded(rate), sixteen(rate);
  for (uint32_t n = 0; n < rate; ++n) {
    ideal[n] = 0.5 * std::sin(TonePhase(n, 1000, rate) + 0.3);
    rounded[n] = static_cast<float>(ideal[n]);
    sixteen[n] = std::floor(ideal[n] * 32768 + 0.5) / 32768;
  }
  const ToneFit exact = FitTone(ideal, 0, rate, 1000, rate);
  EXPECT_NEAR(exact.amplitude, 0.5, 1e-12);
  EXPECT_GT(exact.SnrDb(), 200.0) << "a tone in doubles";
  EXPECT_GT(FitTone(rounded, 0, rate, 1000, rate).SnrDb(), 150.0) << "a tone in floats";
  // What it must catch: the tone in 16 bits (about 98 dB), one sample off by 2^-10 in
  // a second, the tone fitted 0.1 % off its frequency.
  EXPECT_LT(FitTone(sixteen, 0, rate, 1000, rate).SnrDb(), 100.0);
  rounded[rate / 2] += 1.0 / 1024;
  EXPECT_LT(FitTone(rounded, 0, rate, 1000, rate).SnrDb(), 110.0);
  EXPECT_LT(FitTone(ideal, 0, rate, 1001, rate).SnrDb(), 40.0);
}

// The goals: 120 dB of SNR, 0.1 dB of pass band, 120 dB of alias rejection converted
// down (the library at resampler::DeviceQuality meets them: the printed figures,
// which the README's table holds). Converted up, the tone at 95 % of the input's
// Nyquist stays in the band, and what is not the tone is its image: quality 8, which
// converts up, holds it 102.6 dB below, in its filter's transition band.
constexpr double kSnrGoal = 120.0;     // dB at least, 1 kHz at -6 dBFS
constexpr double kPassbandGoal = 0.1;  // dB at most either way, at 90 % of the lower Nyquist
constexpr double kAliasGoal = 120.0;   // dB at least below the input, at 95 % of its Nyquist
constexpr double kImageBound = 100.0;  // the same, converted up
struct RatePair {
  uint32_t in;
  uint32_t out;
};
const RatePair kRatePairs[] = {{44100, 48000}, {48000, 44100}, {48000, 16000}};

// Each tone through the pipeline in 10 ms blocks into float, mono, fitted away from
// the stream's ends.
ToneFit Measure(const RatePair& pair, uint32_t hz, uint32_t fitHz) {
  const uint32_t frames = pair.in;  // a second
  const std::vector<uint8_t> out = Converted(Float(pair.in, 1), Tone(pair.in, 1, hz, 0.5, frames),
                                             Float(pair.out, 1), pair.in / 100, pair.out / 100);
  const std::vector<double> y = Channel(out, 1, 0);
  EXPECT_EQ(y.size(), (uint64_t{frames} * pair.out + pair.in - 1) / pair.in);
  return FitTone(y, kEdgeFrames, y.size() - 2 * kEdgeFrames, fitHz, pair.out);
}

TEST(ConvertPipelineTest, RateConversionMeetsItsFigures) {
  for (const RatePair& pair : kRatePairs) {
    const double snr = Measure(pair, 1000, 1000).SnrDb();
    const uint32_t lower = (pair.in < pair.out ? pair.in : pair.out) / 2;
    const uint32_t edgeHz = lower * 9 / 10;
    const double passband = 20 * std::log10(Measure(pair, edgeHz, edgeHz).amplitude / 0.5);
    // A tone at 95 % of the input's Nyquist: beyond the output's, the whole output is
    // its alias; within it (converted up), what is not the tone is its image.
    const uint32_t highHz = (pair.in * 19 + 20) / 40;
    const double tonePower = 0.125;  // a sine of amplitude 0.5
    double alias;
    if (highHz > pair.out / 2) {
      const ToneFit all = Measure(pair, highHz, 1000);
      alias = Db(tonePower / (all.amplitude * all.amplitude / 2 + all.residualPower));
    } else {
      alias = Db(tonePower / Measure(pair, highHz, highHz).residualPower);
    }
    std::printf(
        "[ figures  ] %u -> %u Hz: SNR of 1 kHz at -6 dBFS %.1f dB, %u Hz %+.4f dB, "
        "%u Hz's alias %.1f dB below\n",
        pair.in, pair.out, snr, edgeHz, passband, highHz, alias);
    EXPECT_GE(snr, kSnrGoal) << pair.in << " -> " << pair.out;
    EXPECT_LE(std::fabs(passband), kPassbandGoal) << pair.in << " -> " << pair.out;
    EXPECT_GE(alias, pair.out > pair.in ? kImageBound : kAliasGoal)
        << pair.in << " -> " << pair.out;
  }
}

// A stereo stream whose channels carry two tones, float.
std::vector<uint8_t> TwoTones(uint32_t rate, uint32_t frames) {
  std::vector<float> samples(size_t{frames} * 2);
  for (uint32_t n = 0; n < frames; ++n) {
    samples[2 * n] = static_cast<float>(0.5 * std::sin(TonePhase(n, 997, rate)));
    samples[2 * n + 1] = static_cast<float>(0.25 * std::sin(TonePhase(n, 3001, rate) + 1));
  }
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

double LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double largest = 0;
  for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
    float x, y;
    std::memcpy(&x, a.data() + i, 4);
    std::memcpy(&y, b.data() + i, 4);
    largest = std::max(largest, static_cast<double>(std::fabs(x - y)));
  }
  return largest;
}

// However the feed's frames arrive and the buffers are cut, the output is the same.
TEST(ConvertPipelineTest, StreamingInBlocksGivesWhatOneLongBlockGives) {
  for (const RatePair& pair : kRatePairs) {
    const uint32_t frames = pair.in;
    const std::vector<uint8_t> in = TwoTones(pair.in, frames);
    const uint32_t total =
        static_cast<uint32_t>((uint64_t{frames} * pair.out + pair.in - 1) / pair.in);
    const std::vector<uint8_t> whole =
        Converted(Float(pair.in, 2), in, Float(pair.out, 2), frames, total);
    ASSERT_EQ(whole.size(), size_t{total} * 8);
    const struct {
      const char* name;
      uint32_t block;
      uint32_t buffer;
    } cuts[] = {
        {"10 ms blocks, 10 ms buffers", pair.in / 100, pair.out / 100},
        {"blocks of 137 frames, 1 ms buffers", 137, pair.out / 1000},
        {"single frames, buffers of 997", 1, 997},
    };
    for (const auto& cut : cuts) {
      const std::vector<uint8_t> cutUp =
          Converted(Float(pair.in, 2), in, Float(pair.out, 2), cut.block, cut.buffer);
      ASSERT_EQ(cutUp.size(), whole.size()) << pair.in << " -> " << pair.out << ", " << cut.name;
      EXPECT_LE(LargestDifference(cutUp, whole), 1e-6)
          << pair.in << " -> " << pair.out << ", " << cut.name;
    }
  }
}

uint64_t Owed(uint64_t feedFrames, uint32_t in, uint32_t out) {
  return (feedFrames * out + in - 1) / in;
}

// 44.1 kHz in 10 ms blocks is 441 frames, three times 147: once the filter's delay is
// in, each block makes exactly 480 frames at 48 kHz, for as long as the stream goes;
// at its end the stream has made ceil(frames x 48000 / 44100), its tail included,
// after the silence of its lead.
TEST(ConvertPipelineTest, TheFramesCountExactlyOverLongRuns) {
  const feed::FeedFormat in = Pcm16(44100, 1);
  const feed::FeedFormat out = Pcm16(48000, 1);
  ConvertPipeline pipeline;
  Driver driver(&pipeline, out, 480);
  ASSERT_EQ(driver.Begin(in), Conversion::kConvert);
  const uint32_t lead = pipeline.LeadFrames();
  EXPECT_GT(lead, 0u);
  std::vector<uint8_t> block(441 * 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  // Half a minute of blocks converted.
  const uint32_t blocks = 3000;
  size_t before = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    driver.Arrive(block.data(), block.size());
    const size_t made = (driver.output.size() - before) / out.blockAlign;
    before = driver.output.size();
    // Led by the filter's delay, every block makes its own 480 frames at once.
    ASSERT_EQ(made, 480u) << "block " << b;
  }
  driver.End();
  EXPECT_EQ(driver.output.size() / out.blockAlign,
            lead + Owed(uint64_t{blocks} * 441, 44100, 48000));

  // An hour's worth at hand: what it makes, and the least of it that makes as much.
  ConvertPipeline hour;
  hour.Connect(out, 480);
  ASSERT_EQ(hour.BeginStream(in), Conversion::kConvert);
  const uint32_t hourFrames = 44100u * 3600;
  // The filter's delay, in feed frames.
  const uint32_t delay = hour.FeedFramesFor(lead + 1) - 1;
  EXPECT_EQ(hour.OutputFramesFrom(delay), lead);
  const uint32_t made = hour.OutputFramesFrom(hourFrames);
  EXPECT_EQ(made, lead + Owed(hourFrames - delay, 44100, 48000));
  EXPECT_LE(hour.FeedFramesFor(made), hourFrames);
  EXPECT_GT(hour.FeedFramesFor(made + 1), hourFrames);
}

// The feed frames the filter holds back, as Latency says, in each direction.
TEST(ConvertPipelineTest, TheLatencyIsTheFeedFramesHeldBack) {
  for (const RatePair& pair : kRatePairs) {
    ConvertPipeline pipeline;
    pipeline.Connect(Float(pair.out, 2), pair.out / 100);
    ASSERT_EQ(pipeline.BeginStream(Float(pair.in, 2)), Conversion::kConvert);
    // The stream's lead is its delay in silence, in output frames.
    const uint32_t lead = pipeline.LeadFrames();
    const uint32_t held = pipeline.FeedFramesFor(lead + 1) - 1;
    EXPECT_EQ(pipeline.OutputFramesFrom(held), lead);
    EXPECT_GE(pipeline.OutputFramesFrom(held + 1), lead + 1);
    EXPECT_EQ(pipeline.Latency(), REFERENCE_TIME{held} * 10000000 / pair.in);
    EXPECT_NEAR(lead, static_cast<double>(held) * pair.out / pair.in, 1.0);
    std::printf("[ figures  ] %u -> %u Hz: latency %u feed frames, %.3f ms\n", pair.in, pair.out,
                held, pipeline.Latency() / 10000.0);
  }
  // Without a rate conversion, nothing is held.
  const struct {
    const char* name;
    feed::FeedFormat feedFormat;
    feed::FeedFormat connected;
  } none[] = {
      {"copied", Pcm16(48000, 2), Pcm16(48000, 2)},
      {"samples converted", Float(48000, 2), Pcm16(48000, 2)},
      {"channels mixed", Float(48000, 6), Pcm16(48000, 2)},
  };
  for (const auto& c : none) {
    ConvertPipeline pipeline;
    pipeline.Connect(c.connected, 480);
    ASSERT_NE(pipeline.BeginStream(c.feedFormat), Conversion::kNone) << c.name;
    EXPECT_EQ(pipeline.Latency(), 0) << c.name;
    EXPECT_EQ(pipeline.LeadFrames(), 0u) << c.name;
    EXPECT_EQ(pipeline.FeedFramesFor(1), 1u) << c.name;
    EXPECT_EQ(pipeline.OutputFramesFrom(7), 7u) << c.name;
  }
}

// Drops pass over the rate's share of feed frames. Over an hour of a feed that comes
// in blocks of any size and a device that drops all but 50 ms each time (as the
// pacer does when audio queues beyond its target), each drop skips its share to
// within a frame, what is left makes exactly the frames the device kept, and the
// frames that takes stay the same to the frame: nothing drifts.
TEST(ConvertPipelineTest, DropsKeepTheRatio) {
  ConvertPipeline pipeline;
  pipeline.Connect(Pcm16(48000, 2), 480);
  ASSERT_EQ(pipeline.BeginStream(Pcm16(44100, 2)), Conversion::kConvert);
  // The lead's silence goes first: a drop of it skips no feed frame.
  ASSERT_EQ(pipeline.Drop(pipeline.LeadFrames(), 0), 0u);
  const uint32_t keep = 2400;
  uint64_t arrived = 0, skipped = 0;
  uint32_t atHand = 0, kept = 0, drops = 0;
  uint32_t seed = 1;
  while (arrived < 44100u * 3600) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t block = (seed >> 8) % 4000 + 1;
    atHand += block;
    arrived += block;
    const uint32_t queued = pipeline.OutputFramesFrom(atHand);
    if (queued <= keep) continue;
    const uint32_t drop = queued - keep;
    const uint32_t skip = pipeline.Drop(drop, atHand);
    ASSERT_LE(skip, atHand);
    ASSERT_LE(std::fabs(skip - drop * 44100.0 / 48000), 1.0) << "at frame " << arrived;
    atHand -= skip;
    skipped += skip;
    ASSERT_EQ(pipeline.OutputFramesFrom(atHand), keep) << "at frame " << arrived;
    if (drops++ == 0) kept = atHand;
    ASSERT_EQ(atHand, kept) << "at frame " << arrived;
  }
  EXPECT_EQ(skipped + atHand, arrived);
  EXPECT_GT(drops, 70000u);
}

std::vector<uint8_t> Pattern(uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> b(bytes);
  for (uint32_t i = 0; i < bytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Streams of three formats one after the other, none ended before the next begins:
// each stream's output is what it makes alone (its tail included, ahead of the next
// stream's first frame), and nothing comes between them but the lead of a stream
// whose rate is converted, its delay in silence.
TEST(ConvertPipelineTest, AFormatChangeFlushesTheTailAndLeadsTheNextByItsDelayAlone) {
  const feed::FeedFormat connected = Pcm16(48000, 2);
  const feed::FeedFormat first = Float(44100, 2);                            // converted
  const feed::FeedFormat second = Pcm16(48000, 2);                           // copied
  const feed::FeedFormat third = Format(SampleKind::kInteger, 8, 16000, 1);  // converted up, mixed
  const std::vector<uint8_t> a = TwoTones(44100, 22050);
  const std::vector<uint8_t> b = Pattern(14400 * 4, 7);
  const std::vector<uint8_t> c = Pattern(3200, 9);
  ConvertPipeline pipeline;
  Driver driver(&pipeline, connected, 480);
  ASSERT_EQ(driver.Begin(first), Conversion::kConvert);
  const size_t leadA = size_t{pipeline.LeadFrames()} * 4;
  driver.ArriveInBlocks(a, 441);
  ASSERT_EQ(driver.Begin(second), Conversion::kCopy);
  driver.ArriveInBlocks(b, 480);
  ASSERT_EQ(driver.Begin(third), Conversion::kConvert);
  const size_t leadC = size_t{pipeline.LeadFrames()} * 4;
  driver.ArriveInBlocks(c, 160);
  driver.End();

  const std::vector<uint8_t> aAlone = Converted(first, a, connected, 441, 480);
  const std::vector<uint8_t> cAlone = Converted(third, c, connected, 160, 480);
  ASSERT_EQ(aAlone.size(), 24000u * 4);
  ASSERT_EQ(cAlone.size(), 9600u * 4);
  ASSERT_EQ(driver.output.size(), leadA + aAlone.size() + b.size() + leadC + cAlone.size());
  const auto part = [&](size_t from, size_t bytes) {
    return std::vector<uint8_t>(driver.output.begin() + from, driver.output.begin() + from + bytes);
  };
  EXPECT_EQ(part(0, leadA), std::vector<uint8_t>(leadA, 0)) << "the first stream's lead";
  EXPECT_EQ(part(leadA, aAlone.size()), aAlone) << "the first stream, its tail included";
  size_t at = leadA + aAlone.size();
  EXPECT_EQ(part(at, b.size()), b) << "the second, as it was";
  at += b.size();
  EXPECT_EQ(part(at, leadC), std::vector<uint8_t>(leadC, 0)) << "the third's lead";
  EXPECT_EQ(part(at + leadC, cAlone.size()), cAlone) << "the third";
  // Every buffer but the last went out whole: no silence between the streams.
  EXPECT_EQ(driver.buffers, (driver.output.size() / 4 + 479) / 480);
}

// Where the feed's rate and channels are the connection's, the pipeline gives today's
// conversion to 16 bits byte for byte, and copies the connection's own format.
TEST(ConvertPipelineTest, TheSameRateAndChannelsGiveTodaysBytes) {
  const struct {
    const char* name;
    feed::FeedFormat feedFormat;
    feed::FeedFormat connected;
    Conversion route;
  } cases[] = {
      {"float to 16 bits", Float(48000, 2), Pcm16(48000, 2), Conversion::kSamples},
      {"double to 16 bits", Format(SampleKind::kFloat, 64, 44100, 1), Pcm16(44100, 1),
       Conversion::kSamples},
      {"24 bits to 16", Format(SampleKind::kInteger, 24, 96000, 6), Pcm16(96000, 6),
       Conversion::kSamples},
      {"32 bits to 16", Format(SampleKind::kInteger, 32, 8000, 2), Pcm16(8000, 2),
       Conversion::kSamples},
      {"the connection's own", Pcm16(48000, 2), Pcm16(48000, 2), Conversion::kCopy},
      {"the connection's own beyond the limits", Float(384000, 12), Float(384000, 12),
       Conversion::kCopy},
  };
  for (const auto& c : cases) {
    const uint32_t frames = c.feedFormat.rate / 100;
    std::vector<uint8_t> in = Pattern(frames * c.feedFormat.blockAlign, 3);
    uint64_t beyond = 0;  // float samples that clip in 16 bits
    if (c.feedFormat.kind == SampleKind::kFloat && c.feedFormat.bits == 32) {
      // Levels around full scale.
      for (size_t i = 0; i + 4 <= in.size(); i += 4) {
        const float x = (static_cast<int>(in[i]) - 128) / 100.0f;
        std::memcpy(in.data() + i, &x, 4);
        beyond += x * 32768.0 >= 32767.5 || x * 32768.0 < -32768.5;
      }
    }
    std::vector<uint8_t> expected(frames * c.connected.blockAlign);
    if (c.route == Conversion::kCopy) {
      expected = in;
    } else {
      ConvertSamples(SampleTypeOf(c.feedFormat), in.data(), SampleType::kS16, expected.data(),
                     frames * c.feedFormat.channels);
    }
    ConvertPipeline pipeline;
    Driver driver(&pipeline, c.connected, frames);
    ASSERT_EQ(driver.Begin(c.feedFormat), c.route) << c.name;
    driver.Arrive(in.data(), in.size());
    EXPECT_EQ(driver.output, expected) << c.name;
    // Every sample that clipped is counted; copied frames are no conversion.
    const bool copied = c.route == Conversion::kCopy;
    EXPECT_EQ(pipeline.Counts().framesConverted, copied ? 0u : frames) << c.name;
    if (!copied && beyond > 0) {
      EXPECT_EQ(pipeline.Counts().samplesClipped, beyond) << c.name;
    }
  }
}

// A stream that reaches the connection in no way gives silence and holds nothing;
// one converted holds its filter's delay until a new run drops it.
TEST(ConvertPipelineTest, NoWayGivesSilenceAndARestartForgetsTheStream) {
  ConvertPipeline pipeline;
  const feed::FeedFormat connected = Format(SampleKind::kInteger, 8, 48000, 1);
  pipeline.Connect(connected, 480);
  // Float 64 is no output format: another rate into it reaches it in no way.
  const feed::FeedFormat wide = Float(44100, 12);
  ASSERT_EQ(pipeline.BeginStream(Pcm16(44100, 2)), Conversion::kConvert);
  const uint32_t lead = pipeline.LeadFrames();
  const uint32_t held = pipeline.FeedFramesFor(lead + 1) - 1;
  EXPECT_GT(held, 0u);
  EXPECT_EQ(pipeline.OutputFramesFrom(held), lead);
  pipeline.EndStream(held);
  const uint32_t tail = pipeline.OutputFramesFrom(held);
  EXPECT_EQ(tail, lead + Owed(held, 44100, 48000));

  pipeline.Restart();
  EXPECT_FALSE(pipeline.StreamEnded());
  EXPECT_EQ(pipeline.OutputFramesFrom(held), lead) << "the filter's delay again, no tail";

  pipeline.Connect(Format(SampleKind::kFloat, 64, 48000, 2), 480);
  EXPECT_EQ(pipeline.BeginStream(wide), Conversion::kNone);
  EXPECT_TRUE(pipeline.StreamEnded());
  EXPECT_EQ(pipeline.OutputFramesFrom(1000), 0u);
  EXPECT_EQ(pipeline.FeedFramesFor(480), 0u);
  EXPECT_EQ(pipeline.Drop(480, 1000), 0u);
  std::vector<uint8_t> out(480 * 16, 0x55);
  pipeline.Convert(out.data(), 480, 0);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));

  // Silence in 8 bits rests at the middle.
  pipeline.Connect(connected, 480);
  ASSERT_EQ(pipeline.BeginStream(Pcm16(48000, 2)), Conversion::kConvert);
  std::vector<uint8_t> eight(480, 0x55);
  pipeline.Convert(eight.data(), 480, 0);
  EXPECT_EQ(eight, std::vector<uint8_t>(480, 0x80));
}

}  // namespace
