// The sample-rate converter (resampler/resampler.h: speexdsp's resampler) at each of
// its qualities, for the conversions the capture device makes, measured through our
// wrapper as the device streams: float, 2 channels, 480-frame input blocks.
//   resampler_bench
//       prints the measurement's own floor on ideal tones, then per quality: the SNR
//       of a 1 kHz sine at -6 dBFS and of a tone at 0.9 x the lower Nyquist, the gain
//       at that tone, the alias rejection (a sine at 0.95 x the input's Nyquist,
//       converted down: its alias's level at the output below its own), the latency
//       (the most output held back, from the frame counts), the wall time per output
//       frame and the heap blocks taken after Init; and which goals each quality
//       misses.
//   resampler_bench count QUALITY IN_RATE OUT_RATE FRAMES
//       converts FRAMES input frames of the 1 kHz sine and prints the output frames
//       made: scripts/bench-native.sh counts its instructions under callgrind (runs of
//       N and 2N frames subtracted).
// Tones are whole hertz, made and fitted with exact phases (tone_fit.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heap_meter.h"
#include "resample_stream.h"
#include "resampler/resampler.h"
#include "tone_fit.h"

namespace {

using resampler::Resampler;

constexpr uint32_t kChannels = 2;
constexpr uint32_t kBlock = 480;    // input frames a call
constexpr double kAmplitude = 0.5;  // -6 dBFS
constexpr uint32_t kToneHz = 1000;

struct Conversion {
  uint32_t in, out;
  const char* name;
};
const Conversion kConversions[] = {
    {44100, 48000, "44.1>48"},
    {48000, 44100, "48>44.1"},
    {48000, 16000, "48>16"},
};
constexpr int kUp = 0;      // 44.1 -> 48 kHz
constexpr int kDown = 1;    // 48 -> 44.1 kHz
constexpr int kSpeech = 2;  // 48 -> 16 kHz
constexpr int kConversionCount = 3;

// The goals the device's conversion must meet.
constexpr double kSnrGoalDb = 120;
constexpr double kGainGoalDb = 0.1;
constexpr double kAliasGoalDb = 120;
constexpr double kUpLatencyGoalMs = 2;
constexpr double kSpeechLatencyGoalMs = 5;
constexpr double kCoreGoalPercent = 1;  // the whole device pipeline, 48 kHz stereo

uint32_t LowerNyquist(const Conversion& c) { return std::min(c.in, c.out) / 2; }
// A sine of `hz` sampled at `rate` appears at this frequency in [0, rate / 2].
uint32_t Folded(uint32_t hz, uint32_t rate) {
  const uint32_t f = hz % rate;
  return f > rate / 2 ? rate - f : f;
}

std::vector<float> Tone(uint32_t rate, uint32_t hz, uint64_t frames) {
  std::vector<float> samples(frames * kChannels);
  for (uint64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(kAmplitude * std::sin(TonePhase(i, hz, rate)));
    for (uint32_t c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
  }
  return samples;
}

struct ToneResult {
  double snrDb;   // the worst channel's
  double gainDb;  // the fitted amplitude over the input's, the channel furthest from 0 dB
  double mostHeldBackMs;
};

// A second of the tone `hz` through the converter; the output fitted at `fitHz`
// away from the stream's ends, where the input's edges ring.
ToneResult Measure(int quality, const Conversion& c, uint32_t hz, uint32_t fitHz) {
  Resampler resampler;
  if (!resampler.Init(kChannels, c.in, c.out, quality)) {
    std::fprintf(stderr, "resampler_bench: Init(%u -> %u, quality %d) failed\n", c.in, c.out,
                 quality);
    std::exit(1);
  }
  const StreamRun run = StreamThrough(resampler, Tone(c.in, hz, c.in), kBlock);
  if (run.mostHeldBack != run.mostOwedByCounts) {
    std::fprintf(stderr, "resampler_bench: HeldBack said %u, the counts %llu\n", run.mostHeldBack,
                 static_cast<unsigned long long>(run.mostOwedByCounts));
    std::exit(1);
  }
  const uint64_t frames = run.out.size() / kChannels;
  const uint64_t edge = 2 * uint64_t{resampler.OutputLatency()} + 16;
  ToneResult result{999, 0, 1000.0 * run.mostOwedByCounts / c.out};
  for (uint32_t channel = 0; channel < kChannels; ++channel) {
    const ToneFit fit = FitTone(run.out, kChannels, channel, edge, frames - 2 * edge, fitHz, c.out);
    result.snrDb = std::min(result.snrDb, fit.SnrDb());
    const double gain = 20 * std::log10(fit.amplitude / kAmplitude);
    if (std::fabs(gain) > std::fabs(result.gainDb)) result.gainDb = gain;
  }
  return result;
}

// Converts `frames` frames of `in`, read round and round, in kBlock-frame calls into
// `out` (room for one call's output, overwritten each time); the output frames made.
// No allocation: the timed and counted loop.
uint64_t Stream(Resampler& resampler, const std::vector<float>& in, uint64_t frames,
                std::vector<float>* out) {
  const uint64_t length = in.size() / kChannels;
  const auto room = static_cast<uint32_t>(out->size() / kChannels);
  uint64_t made = 0;
  for (uint64_t taken = 0; taken < frames;) {
    const uint64_t at = taken % length;
    const auto offered =
        static_cast<uint32_t>(std::min<uint64_t>({kBlock, frames - taken, length - at}));
    const resampler::Converted done =
        resampler.Process(&in[at * kChannels], offered, out->data(), room);
    taken += done.consumed;
    made += done.produced;
  }
  return made;
}

struct Cost {
  double nsPerFrame;  // wall, per output frame of 2 channels: the median of runs
  long long heapBlocks;
};

// Two seconds of the 1 kHz tone, five times over (Reset between), timed.
Cost MeasureCost(int quality, const Conversion& c) {
  Resampler resampler;
  if (!resampler.Init(kChannels, c.in, c.out, quality)) std::exit(1);
  const std::vector<float> in = Tone(c.in, kToneHz, 2 * uint64_t{c.in});
  std::vector<float> out(resampler.MaxOutputFor(kBlock) * kChannels);
  const uint64_t frames = in.size() / kChannels;
  std::vector<double> runs;
  runs.reserve(5);
  const long long heapBefore = HeapBlocksTaken();
  for (int round = 0; round < 5; ++round) {
    resampler.Reset();
    const auto start = std::chrono::steady_clock::now();
    const uint64_t made = Stream(resampler, in, frames, &out);
    const auto end = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double, std::nano>(end - start).count() / made);
  }
  const long long heapAfter = HeapBlocksTaken();
  std::sort(runs.begin(), runs.end());
  return {runs[runs.size() / 2], heapAfter - heapBefore};
}

void PrintFloor() {
  // The fit on ideal tones: what it reads is its own floor. The faint tone stands for
  // an alias: a 21.3 kHz sine 120 dB below -6 dBFS.
  const uint32_t rate = 48000;
  const uint32_t aliasHz = 21300;
  const double faint = kAmplitude * 1e-6;
  std::vector<double> ideal(rate);
  std::vector<float> rounded(rate);
  std::vector<float> alias(rate);
  for (uint32_t i = 0; i < rate; ++i) {
    ideal[i] = kAmplitude * std::sin(TonePhase(i, kToneHz, rate) + 0.3);
    rounded[i] = static_cast<float>(ideal[i]);
    alias[i] = static_cast<float>(faint * std::sin(TonePhase(i, aliasHz, rate) + 0.3));
  }
  const ToneFit exact = FitTone(ideal, 100, rate - 200, kToneHz, rate);
  const ToneFit asFloat = FitTone(rounded, 1, 0, 100, rate - 200, kToneHz, rate);
  const ToneFit aliasFit = FitTone(alias, 1, 0, 100, rate - 200, aliasHz, rate);
  std::printf("the measurement's floor, on ideal tones at 48 kHz:\n");
  std::printf(
      "  1 kHz at -6 dBFS: SNR %.1f dB in double precision, %.1f dB stored as float, gain %.6f "
      "dB;\n  21.3 kHz 120 dB below it, as float: read %.3f dB below\n",
      exact.SnrDb(), asFloat.SnrDb(), 20 * std::log10(exact.amplitude / kAmplitude),
      20 * std::log10(kAmplitude / aliasFit.amplitude));
}

int Count(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: resampler_bench count QUALITY IN_RATE OUT_RATE FRAMES\n");
    return 2;
  }
  const int quality = std::atoi(argv[2]);
  const auto in = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto out = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const uint64_t frames = std::strtoull(argv[5], nullptr, 10);
  Resampler resampler;
  if (!resampler.Init(kChannels, in, out, quality)) {
    std::fprintf(stderr, "resampler_bench: Init(%u -> %u, quality %d) failed\n", in, out, quality);
    return 1;
  }
  // A second of the tone, made once whatever FRAMES is and read round and round, so
  // that making it cancels between the runs.
  const std::vector<float> samples = Tone(in, kToneHz, in);
  std::vector<float> buffer(resampler.MaxOutputFor(kBlock) * kChannels);
  const uint64_t made = Stream(resampler, samples, frames, &buffer);
  std::printf("%llu\n", static_cast<unsigned long long>(made));
  return 0;
}

std::string Misses(const ToneResult (&snr)[kConversionCount],
                   const ToneResult (&top)[kConversionCount],
                   const double (&alias)[kConversionCount], double upLatency, double speechLatency,
                   double corePercent, long long heap) {
  std::string misses;
  char line[160];
  auto add = [&](const char* text) { misses += misses.empty() ? text : std::string("; ") + text; };
  for (int i = 0; i < kConversionCount; ++i) {
    if (snr[i].snrDb < kSnrGoalDb) {
      std::snprintf(line, sizeof line, "SNR %s by %.1f dB", kConversions[i].name,
                    kSnrGoalDb - snr[i].snrDb);
      add(line);
    }
    if (std::fabs(top[i].gainDb) > kGainGoalDb) {
      std::snprintf(line, sizeof line, "gain %s by %.3f dB", kConversions[i].name,
                    std::fabs(top[i].gainDb) - kGainGoalDb);
      add(line);
    }
    if (i != kUp && alias[i] < kAliasGoalDb) {
      std::snprintf(line, sizeof line, "alias %s by %.1f dB", kConversions[i].name,
                    kAliasGoalDb - alias[i]);
      add(line);
    }
  }
  if (upLatency > kUpLatencyGoalMs) {
    std::snprintf(line, sizeof line, "latency 44.1>48 by %.2f ms", upLatency - kUpLatencyGoalMs);
    add(line);
  }
  if (speechLatency > kSpeechLatencyGoalMs) {
    std::snprintf(line, sizeof line, "latency 48>16 by %.2f ms",
                  speechLatency - kSpeechLatencyGoalMs);
    add(line);
  }
  if (corePercent > kCoreGoalPercent) {
    std::snprintf(line, sizeof line, "cost by %.2f %% of a core (the converter alone)",
                  corePercent - kCoreGoalPercent);
    add(line);
  }
  if (heap != 0) add("heap blocks after Init");
  return misses.empty() ? "meets every goal" : "misses " + misses;
}

int Tables() {
  std::printf(
      "== The sample-rate converter: speexdsp's resampler through resampler::Resampler,\n"
      "   float, %u channels, %u-frame input blocks, the tail flushed\n",
      kChannels, kBlock);
  PrintFloor();
  std::printf(
      "\nSNR: a 1 kHz sine at -6 dBFS, and a tone at 0.9 x the lower Nyquist (\"top\"), dB\n"
      "gain: at the top tone, the conversion furthest from 0 dB; alias: a sine at 0.95 x the\n"
      "input's Nyquist (22.8 kHz), converted down, its alias at the output below its level, dB;\n"
      "latency: the most output held back, ms\n");
  std::printf("%-3s %8s %8s %8s  %8s %8s %8s  %7s  %8s %8s  %8s %8s\n", "q", "1k 44>48", "48>44",
              "48>16", "top44>48", "48>44", "48>16", "gain", "alias>44", "48>16", "lat44>48",
              "48>16");
  std::string verdicts;
  struct Row {
    double ns[kConversionCount];
    double percent[kConversionCount];
    long long heap;
  } costs[resampler::kMaxQuality + 1];
  for (int q = resampler::kMinQuality; q <= resampler::kMaxQuality; ++q) {
    ToneResult snr[kConversionCount];
    ToneResult top[kConversionCount];
    double alias[kConversionCount] = {};
    double worstGain = 0;
    Row& cost = costs[q];
    cost.heap = 0;
    double worstPercent = 0;
    for (int i = 0; i < kConversionCount; ++i) {
      const Conversion& c = kConversions[i];
      snr[i] = Measure(q, c, kToneHz, kToneHz);
      const uint32_t topHz = LowerNyquist(c) * 9 / 10;
      top[i] = Measure(q, c, topHz, topHz);
      if (std::fabs(top[i].gainDb) > std::fabs(worstGain)) worstGain = top[i].gainDb;
      if (i != kUp) {
        const uint32_t hz = c.in / 2 * 95 / 100;
        alias[i] = -Measure(q, c, hz, Folded(hz, c.out)).gainDb;
      }
      const Cost measured = MeasureCost(q, c);
      cost.ns[i] = measured.nsPerFrame;
      cost.percent[i] = measured.nsPerFrame * c.out / 1e7;
      cost.heap += measured.heapBlocks;
      worstPercent = std::max(worstPercent, cost.percent[i]);
    }
    std::printf("%-3d %8.1f %8.1f %8.1f  %8.1f %8.1f %8.1f  %7.3f  %8.1f %8.1f  %8.2f %8.2f\n", q,
                snr[kUp].snrDb, snr[kDown].snrDb, snr[kSpeech].snrDb, top[kUp].snrDb,
                top[kDown].snrDb, top[kSpeech].snrDb, worstGain, alias[kDown], alias[kSpeech],
                snr[kUp].mostHeldBackMs, snr[kSpeech].mostHeldBackMs);
    verdicts += "  q" + std::to_string(q) + ": " +
                Misses(snr, top, alias, snr[kUp].mostHeldBackMs, snr[kSpeech].mostHeldBackMs,
                       worstPercent, cost.heap) +
                "\n";
  }
  std::printf(
      "\ncost: wall ns per output frame (2 channels; the median of 5 runs of 2 s), the share of\n"
      "one core that the conversion's output rate takes, and the heap blocks taken after Init\n");
  std::printf("%-3s %8s %8s %8s  %8s %8s %8s  %5s\n", "q", "ns44>48", "48>44", "48>16", "%44>48",
              "48>44", "48>16", "heap");
  for (int q = resampler::kMinQuality; q <= resampler::kMaxQuality; ++q) {
    const Row& c = costs[q];
    std::printf("%-3d %8.1f %8.1f %8.1f  %8.3f %8.3f %8.3f  %5lld\n", q, c.ns[kUp], c.ns[kDown],
                c.ns[kSpeech], c.percent[kUp], c.percent[kDown], c.percent[kSpeech], c.heap);
  }
  std::printf(
      "\ngoals: SNR >= %.0f dB, gain within %.1f dB, alias >= %.0f dB, latency <= %.0f ms "
      "(44.1>48) "
      "and\n%.0f ms (48>16), the whole pipeline <= %.0f %% of a core, no heap block after Init;"
      " the device converts at\nquality %d up and %d down (resampler::DeviceQuality)\n%s",
      kSnrGoalDb, kGainGoalDb, kAliasGoalDb, kUpLatencyGoalMs, kSpeechLatencyGoalMs,
      kCoreGoalPercent, resampler::kDeviceUpQuality, resampler::kDeviceDownQuality,
      verdicts.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "count") return Count(argc, argv);
  if (argc != 1) {
    std::fprintf(stderr, "usage: resampler_bench [count QUALITY IN_RATE OUT_RATE FRAMES]\n");
    return 2;
  }
  return Tables();
}
