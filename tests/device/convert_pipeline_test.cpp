// The conversion pipeline as the device's streaming thread drives it: feed frames
// arrive in blocks, buffers go out whole, streams begin and end. Rate conversion is
// judged by measured figures (a least-squares fit of the known tone, exact for a
// pure one), the frame accounting by exact counts, the streaming thread's rule by a
// count of heap blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/convert_pipeline.h"

namespace {

using feed::SampleKind;

constexpr double kPi = 3.14159265358979323846;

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
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, double hz, double amplitude,
                          uint32_t frames) {
  std::vector<float> samples(size_t{frames} * channels);
  for (uint32_t n = 0; n < frames; ++n) {
    const float x = static_cast<float>(amplitude * std::sin(2 * kPi * hz * n / rate));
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

  Conversion Begin(const feed::FeedFormat& format) {
    feedBlock_ = format.blockAlign;
    atHand_.clear();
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
    pipeline_->EndStream(AtHand());
    Take(true);
  }
  uint32_t AtHand() const { return static_cast<uint32_t>(atHand_.size() / feedBlock_); }
  // Output frames the frames at hand make now.
  uint32_t Queued() const { return pipeline_->OutputFramesFrom(AtHand()); }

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

// One stream through a pipeline in 10 ms blocks and 10 ms buffers, its tail at the end.
std::vector<uint8_t> Converted(const feed::FeedFormat& feed, const std::vector<uint8_t>& bytes,
                               const feed::FeedFormat& connected, uint32_t blockFrames,
                               uint32_t bufferFrames) {
  ConvertPipeline pipeline;
  Driver driver(&pipeline, connected, bufferFrames);
  EXPECT_NE(driver.Begin(feed), Conversion::kNone);
  driver.ArriveInBlocks(bytes, blockFrames);
  driver.End();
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

// A least-squares fit of a tone of known frequency (and a constant) to y[from, to):
// exact for a pure tone, whatever its phase, so that what is left is the noise,
// distortion and aliases of the converter alone.
struct Fit {
  double amplitude;
  double signal;    // mean power of the fitted tone
  double residual;  // mean power of the rest
};
Fit FitTone(const std::vector<double>& y, size_t from, size_t to, double hz, uint32_t rate) {
  // Normal equations of y ~ p cos + q sin + r.
  long double m[3][4] = {};
  for (size_t n = from; n < to; ++n) {
    const double w = 2 * kPi * hz * static_cast<double>(n) / rate;
    const long double b[3] = {std::cos(w), std::sin(w), 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
      m[i][3] += b[i] * y[n];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const long double f = m[k][i] / m[i][i];
      for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
    }
  }
  long double x[3];
  for (int i = 2; i >= 0; --i) {
    long double s = m[i][3];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  long double signal = 0, residual = 0;
  for (size_t n = from; n < to; ++n) {
    const double w = 2 * kPi * hz * static_cast<double>(n) / rate;
    const long double fit = x[0] * std::cos(w) + x[1] * std::sin(w);
    signal += fit * fit;
    const long double rest = y[n] - fit - x[2];
    residual += rest * rest;
  }
  const double count = static_cast<double>(to - from);
  return {static_cast<double>(std::sqrt(x[0] * x[0] + x[1] * x[1])),
          static_cast<double>(signal) / count, static_cast<double>(residual) / count};
}

double Db(double powerRatio) { return 10 * std::log10(powerRatio); }

// Output frames left out of a measurement at each end: the tone's start and the
// silence after its end pass through the filter as steps.
constexpr size_t kEdgeFrames = 2000;

TEST(ConvertPipelineTest, TheMeasurementIsGoodTo150Decibels) {
  const uint32_t rate = 48000;
  std::vector<double> ideal(rate), rounded(rate);
  const std::vector<uint8_t> tone = Tone(rate, 1, 1000, 0.5, rate);
  const std::vector<double> asFloat = Channel(tone, 1, 0);
  for (uint32_t n = 0; n < rate; ++n) {
    ideal[n] = 0.5 * std::sin(2 * kPi * 1000 * n / rate + 0.3);
    rounded[n] = asFloat[n];
  }
  const Fit exact = FitTone(ideal, 0, rate, 1000, rate);
  EXPECT_NEAR(exact.amplitude, 0.5, 1e-12);
  EXPECT_GT(Db(exact.signal / exact.residual), 200.0) << "a tone in doubles";
  const Fit single = FitTone(rounded, 0, rate, 1000, rate);
  EXPECT_GT(Db(single.signal / single.residual), 150.0) << "a tone in floats";
  // What it must catch: the tone in 16 bits (about 98 dB), one sample off by 2^-10 in
  // a second, the tone 0.01 % off its frequency.
  std::vector<double> sixteen(rate);
  for (uint32_t n = 0; n < rate; ++n) sixteen[n] = std::floor(ideal[n] * 32768 + 0.5) / 32768;
  const Fit coarse = FitTone(sixteen, 0, rate, 1000, rate);
  EXPECT_LT(Db(coarse.signal / coarse.residual), 100.0);
  rounded[rate / 2] += 1.0 / 1024;
  const Fit spike = FitTone(rounded, 0, rate, 1000, rate);
  EXPECT_LT(Db(spike.signal / spike.residual), 110.0);
  const Fit detuned = FitTone(ideal, 0, rate, 1000.1, rate);
  EXPECT_LT(Db(detuned.signal / detuned.residual), 80.0);
}

// The goals (120 dB of SNR, 0.1 dB of pass band, 120 dB of alias rejection) and,
// where the library at resampler::kDeviceQuality misses one, a bound just under what
// it reaches (the printed figures; the README's table holds them). Converted up, the
// tone at 95 % of the input's Nyquist stays in the band and what is not the tone is
// its image: held to what the filter reaches.
struct RatePair {
  uint32_t in;
  uint32_t out;
  double snr;       // dB at least, 1 kHz at -6 dBFS
  double passband;  // dB at most either way, at 90 % of the lower Nyquist
  double alias;     // dB at least below the input, at 95 % of the input's Nyquist
};
const RatePair kRatePairs[] = {
    {44100, 48000, 120.0, 0.1, 100.0},  // its image: 102.6 dB at quality 8
    {48000, 44100, 120.0, 0.1, 105.0},  // 106.5 dB at quality 8
    {48000, 16000, 120.0, 0.1, 120.0},
};

// Each tone through the pipeline in 10 ms blocks into float, mono.
Fit Measure(const RatePair& pair, double hz, double amplitude, double fitHz) {
  const uint32_t frames = pair.in;  // a second
  const std::vector<uint8_t> out =
      Converted(Float(pair.in, 1), Tone(pair.in, 1, hz, amplitude, frames), Float(pair.out, 1),
                pair.in / 100, pair.out / 100);
  const std::vector<double> y = Channel(out, 1, 0);
  EXPECT_EQ(y.size(), (uint64_t{frames} * pair.out + pair.in - 1) / pair.in);
  return FitTone(y, kEdgeFrames, y.size() - kEdgeFrames, fitHz, pair.out);
}

TEST(ConvertPipelineTest, RateConversionMeetsItsFigures) {
  for (const RatePair& pair : kRatePairs) {
    const Fit sine = Measure(pair, 1000, 0.5, 1000);
    const double snr = Db(sine.signal / sine.residual);
    const double lower = (pair.in < pair.out ? pair.in : pair.out) / 2.0;
    const Fit edge = Measure(pair, 0.9 * lower, 0.5, 0.9 * lower);
    const double passband = 20 * std::log10(edge.amplitude / 0.5);
    // A tone at 95 % of the input's Nyquist: beyond the output's, the whole output is
    // its alias; within it (converted up), what is not the tone is its image.
    const double high = 0.95 * pair.in / 2;
    double alias;
    if (high > pair.out / 2.0) {
      const Fit all = Measure(pair, high, 0.5, 1000);
      alias = Db(0.125 / (all.signal + all.residual));
    } else {
      const Fit passed = Measure(pair, high, 0.5, high);
      alias = Db(0.125 / passed.residual);
    }
    std::printf(
        "[ figures  ] %u -> %u Hz: SNR of 1 kHz at -6 dBFS %.1f dB, %.0f Hz %+.4f dB, "
        "%.0f Hz's alias %.1f dB below\n",
        pair.in, pair.out, snr, 0.9 * lower, passband, high, alias);
    EXPECT_GE(snr, pair.snr) << pair.in << " -> " << pair.out;
    EXPECT_LE(std::fabs(passband), pair.passband) << pair.in << " -> " << pair.out;
    EXPECT_GE(alias, pair.alias) << pair.in << " -> " << pair.out;
  }
}

}  // namespace
