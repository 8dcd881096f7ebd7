/*
 * Writes sine test files and judges a recording of such tones by least-squares fits. ReadToneAudio
 * turns a WAV file into interleaved doubles; CheckTones cuts these into windows and moves one
 * window index forward through the leading silence, each segment's onset and steady tone, and the
 * tail after the last segment. FitWindow gives the verdict on a window from FitChannel, which sets
 * up normal equations for Solve. The first fault ends the check, with the lines found so far kept.
 * The two text parsers supply the segments and sample types that CheckTones and MakeToneFile take.
 */
#include "tone_audio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wav_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The window of the fits: 20 ms holds ten cycles of the lowest tone the tests use.
constexpr uint32_t kWindowsPerSecond = 50;
// Windows at each end of a stretch of tone that may be neither tone nor silence.
constexpr int kEdgeWindows = 2;
// As a ratio, the measured amplitude may be about 0.944 to 1.059 times the expected one.
constexpr double kLevelToleranceDb = 0.5;
// Counted down from the producer's level, not from full scale: with tones at -6 dBFS, an absent
// one may reach -66 dBFS.
constexpr double kAbsentBelowDb = 60;
// One frame lost at 48 kHz turns a 997 Hz sine by 2 * pi * 997 / 48000 = 0.13 rad, well over this.
// Below about 382 Hz a single lost frame would stay under it.
constexpr double kPhaseToleranceRad = 0.05;
// How far a stretch of tone bounded by silence may differ from its stream's
// length: the resampler's onset before it and its tail after it (a few ms each).
// A buffer lost at either end is more.
constexpr double kEdgeSeconds = 0.006;
// A gain below this is no path from that input channel.
constexpr double kNoGain = 1e-3;

// Little-endian whatever the host's byte order, and read bytewise, so p needs no alignment.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high word is widened before the shift, so a set top bit does not land in the sign of an int.
uint32_t Dword(const uint8_t* p) { return Word(p) | (static_cast<uint32_t>(Word(p + 2)) << 16); }

// Appends to *bytes rather than replacing it. An empty file succeeds with nothing added; the
// caller's size check turns it away.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error, and ferror tells them apart; it must be asked
  // before fclose ends the stream.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *error = "cannot read " + path;
  return ok;
}

// Integers are divided by half their range, so the lowest code gives -1 and the highest falls just
// short of 1. The caller must have accepted the bit depth already, since the default case takes
// anything else as 32 bits.
double SampleAt(const uint8_t* p, uint16_t bits, bool isFloat) {
  if (isFloat) {
    if (bits == 32) {
      float x;
      std::memcpy(&x, p, 4);
      return x;
    }
    double x;
    std::memcpy(&x, p, 8);
    return x;
  }
  switch (bits) {
    case 8:
      // WAV's 8-bit samples are unsigned with 128 as zero: 0 gives -1, 128 gives exactly 0 and so
      // counts as digital silence.
      return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16:
      return static_cast<int16_t>(Word(p)) / 32768.0;
    case 24: {
      // The shift by 8 below brings bit 23 into the sign bit: 0x800000 becomes 0x80000000, which
      // divided by 2^31 is -1.
      const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
      return static_cast<int32_t>(u << 8) / 2147483648.0;
    }
    default:
      return static_cast<int32_t>(Dword(p)) / 2147483648.0;
  }
}

// Solves the n x n system a x = b in place (Gaussian elimination with partial
// pivoting); false when it is singular.
bool Solve(std::vector<double>* a, std::vector<double>* b, size_t n) {
  // On success *b holds the solution x; *a is used up by the elimination and must not be read as
  // the matrix again.
  std::vector<double>& m = *a;
  std::vector<double>& v = *b;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r) {
      if (std::fabs(m[r * n + col]) > std::fabs(m[pivot * n + col])) pivot = r;
    }
    if (std::fabs(m[pivot * n + col]) < 1e-300) return false;
    if (pivot != col) {
      for (size_t c = 0; c < n; ++c) std::swap(m[col * n + c], m[pivot * n + c]);
      std::swap(v[col], v[pivot]);
    }
    for (size_t r = col + 1; r < n; ++r) {
      const double f = m[r * n + col] / m[col * n + col];
      for (size_t c = col; c < n; ++c) m[r * n + c] -= f * m[col * n + c];
      v[r] -= f * v[col];
    }
  }
  // Back substitution, last row first: row i needs the unknowns after it, which v already holds by
  // then.
  for (size_t i = n; i-- > 0;) {
    double s = v[i];
    for (size_t c = i + 1; c < n; ++c) s -= m[i * n + c] * v[c];
    v[i] = s / m[i * n + i];
  }
  return true;
}

// The sines of one window of one channel: amplitude and phase of each frequency
// (phase against the recording's own time, frame 0 at t = 0) and what is left.
struct ChannelFit {
  std::vector<double> amplitude;
  std::vector<double> phase;
  double snrDb = 0;
  double peak = 0;
};

// Least squares over the window for a * cos + b * sin at each frequency, all solved together so
// that tones which are not orthogonal over the window do not leak into each other's amplitudes. A
// first pass sums the normal equations, a second measures what the solution leaves over.
ChannelFit FitChannel(const ToneAudio& audio, uint16_t channel, uint64_t first, uint64_t frames,
                      const std::vector<double>& freqs) {
  const size_t k = freqs.size();
  const size_t n = 2 * k;
  std::vector<double> gram(n * n, 0.0), rhs(n, 0.0), basis(n);
  auto fill = [&](uint64_t frame) {
    // Time runs from the recording's frame 0, not from the window's start, so an unbroken tone has
    // the same phase in each window and windows can be compared directly.
    const double t = static_cast<double>(frame) / audio.rate;
    for (size_t i = 0; i < k; ++i) {
      const double w = 2 * kPi * freqs[i] * t;
      basis[2 * i] = std::cos(w);
      basis[2 * i + 1] = std::sin(w);
    }
  };
  ChannelFit fit;
  for (uint64_t f = first; f < first + frames; ++f) {
    fill(f);
    const double x = audio.samples[f * audio.channels + channel];
    fit.peak = std::fmax(fit.peak, std::fabs(x));
    for (size_t i = 0; i < n; ++i) {
      rhs[i] += basis[i] * x;
      for (size_t j = 0; j < n; ++j) gram[i * n + j] += basis[i] * basis[j];
    }
  }
  fit.amplitude.assign(k, 0.0);
  fit.phase.assign(k, 0.0);
  // With no solution the amplitudes stay 0 and the SNR 0. A 0 Hz entry ends here, as its sine
  // column is all zeros; an expected tone then fails its level check.
  if (!Solve(&gram, &rhs, n)) return fit;
  double signal = 0, rest = 0;
  for (uint64_t f = first; f < first + frames; ++f) {
    fill(f);
    double y = 0;
    for (size_t i = 0; i < n; ++i) y += rhs[i] * basis[i];
    const double x = audio.samples[f * audio.channels + channel];
    signal += y * y;
    rest += (x - y) * (x - y);
  }
  for (size_t i = 0; i < k; ++i) {
    fit.amplitude[i] = std::hypot(rhs[2 * i], rhs[2 * i + 1]);
    // a * cos(wt) + b * sin(wt) equals A * cos(wt + phase) with a = A * cos(phase) and b = -A *
    // sin(phase), hence the minus. A pure sine (a = 0, b = 1) has phase -pi/2.
    fit.phase[i] = std::atan2(-rhs[2 * i + 1], rhs[2 * i]);
  }
  // 400 dB stands for a perfect fit, where the ratio would divide by zero.
  fit.snrDb = rest > 0 ? 10 * std::log10(signal / rest) : 400;
  return fit;
}

// Brings a phase difference into [-pi, pi], so phases of 3.1 and -3.1 rad count as 0.083 apart and
// not 6.2.
double Wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a < -kPi) a += 2 * kPi;
  return a;
}

// One window's verdict for one segment.
struct WindowFit {
  bool fits = false;
  std::string why;  // when it does not
  double snrDb = 400;
  std::vector<std::vector<double>> phase;  // [channel][input]
};

// Passes doubles only, so fmt may hold at most three conversions, all of a floating type; integers
// are given as doubles and printed with %g. Text past 199 characters is cut off.
std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

// Checks the channels in order and returns at the first miss with its reason in why. A null
// reference skips the phase check, for the first window of a segment, whose phase is not known
// beforehand. s.gains must have a row for each channel of the recording, which CheckTones makes
// sure of beforehand.
WindowFit FitWindow(const ToneAudio& audio, uint64_t first, uint64_t frames, const ToneSegment& s,
                    const ToneRules& rules, const std::vector<std::vector<double>>* reference) {
  WindowFit w;
  const double level = std::pow(10.0, rules.levelDb / 20);
  w.phase.resize(audio.channels);
  for (uint16_t c = 0; c < audio.channels; ++c) {
    const ChannelFit fit = FitChannel(audio, c, first, frames, s.freqs);
    w.phase[c] = fit.phase;
    bool any = false;
    for (size_t i = 0; i < s.freqs.size(); ++i) {
      const double gain = s.gains[c][i];
      const double amplitude = fit.amplitude[i];
      // kNoGain is itself -60 dB, so a path too weak to count is held to the same limit as an
      // absent one.
      if (gain < kNoGain) {
        if (amplitude > level * std::pow(10.0, -kAbsentBelowDb / 20)) {
          w.why = Format("channel %g holds the %g Hz tone at %.1f dBFS, which it must not", c,
                         s.freqs[i], 20 * std::log10(amplitude));
          return w;
        }
        continue;
      }
      any = true;
      const double off = 20 * std::log10(amplitude / (level * gain));
      // Negated so that a NaN fails too; an amplitude of 0 gives minus infinity and fails as well.
      if (!(std::fabs(off) <= kLevelToleranceDb)) {
        w.why = Format("channel %g: the %g Hz tone is %+.2f dB off its level", c, s.freqs[i], off);
        return w;
      }
      if (reference != nullptr &&
          std::fabs(Wrap(fit.phase[i] - (*reference)[c][i])) > kPhaseToleranceRad) {
        w.why = Format(
            "channel %g: the %g Hz tone's phase moved by %.3f rad (audio lost, repeated or at a "
            "wrong rate)",
            c, s.freqs[i], Wrap(fit.phase[i] - (*reference)[c][i]));
        return w;
      }
    }
    if (!any) {
      // A channel no input reaches stays silent.
      if (fit.peak > 2.0 / 32768) {
        w.why = Format("channel %g, which no input reaches, peaks at %.1f dBFS", c,
                       20 * std::log10(fit.peak));
        return w;
      }
      continue;
    }
    if (fit.snrDb < rules.minSnrDb) {
      w.why = Format("channel %g: SNR %.1f dB, below %.1f dB", c, fit.snrDb, rules.minSnrDb);
      return w;
    }
    // The window's figure is that of its worst sounding channel.
    w.snrDb = std::fmin(w.snrDb, fit.snrDb);
  }
  w.fits = true;
  return w;
}

// Exact zeros on all channels; a single low bit of noise makes the stretch not silent.
bool Silent(const ToneAudio& audio, uint64_t first, uint64_t frames) {
  for (uint64_t i = first * audio.channels; i < (first + frames) * audio.channels; ++i) {
    if (audio.samples[i] != 0) return false;
  }
  return true;
}

bool FrameSilent(const ToneAudio& audio, uint64_t frame) { return Silent(audio, frame, 1); }

// Gives at least one part and keeps empty ones: "a;" gives "a" and "". A trailing separator
// therefore reaches the parsers as an empty field, which they refuse.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool Numbers(const std::string& text, std::vector<double>* out) {
  for (const std::string& part : Split(text, ',')) {
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    // The whole part must be a finite number: "1x", an empty part, "inf" and "nan" fail. Numbers
    // read before the failure stay in *out.
    if (part.empty() || *end != '\0' || !std::isfinite(v)) return false;
    out->push_back(v);
  }
  return true;
}

}  // namespace

bool ReadToneAudio(const std::string& path, ToneAudio* audio, std::string* error) {
  std::vector<uint8_t> b;
  if (!ReadBytes(path, &b, error)) return false;
  // The size is tested first, as the comparisons read up to byte 12. The length in the RIFF header
  // is not used; the walk below goes by the bytes read.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(&b[8], "WAVE", 4) != 0) {
    *error = path + " is no RIFF/WAVE file";
    return false;
  }
  const uint8_t* format = nullptr;
  uint32_t formatBytes = 0;
  const uint8_t* data = nullptr;
  uint64_t dataBytes = 0;
  // Walks the chunks by their stated sizes, so others may lie before, between or after the two
  // wanted ones.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Dword(&b[at + 4]);
    const uint64_t room = b.size() - at - 8;
    if (std::memcmp(&b[at], "fmt ", 4) == 0) {
      format = &b[at + 8];
      // Cut to the bytes present, so the tests for 16 and 40 bytes below also bound the reads
      // through format.
      formatBytes = static_cast<uint32_t>(size < room ? size : room);
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      data = &b[at + 8];
      // A recording cut short may say more than it holds.
      dataBytes = size < room ? size : room;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  if (format == nullptr || formatBytes < 16 || data == nullptr) {
    *error = path + " has no format or no data";
    return false;
  }
  uint16_t tag = Word(format);
  // In the extensible layout the real tag is the first two bytes of the SubFormat GUID, at offset
  // 24.
  if (tag == kWavTagExtensible && formatBytes >= 40) tag = Word(format + 24);
  audio->channels = Word(format + 2);
  audio->rate = Dword(format + 4);
  audio->bits = Word(format + 14);
  audio->isFloat = tag == kWavTagIeeeFloat;
  const bool intOk = tag == kWavTagPcm && (audio->bits == 8 || audio->bits == 16 ||
                                           audio->bits == 24 || audio->bits == 32);
  const bool floatOk = audio->isFloat && (audio->bits == 32 || audio->bits == 64);
  // The block size must match the tightly packed samples, because the loop below steps by bits /
  // 8. By now *audio holds the header's fields even when they are refused.
  if ((!intOk && !floatOk) || audio->channels == 0 || audio->rate == 0 ||
      Word(format + 12) != audio->channels * audio->bits / 8) {
    *error = path + " is not integer PCM or IEEE float audio";
    return false;
  }
  const uint32_t sampleBytes = audio->bits / 8u;
  // The divisions drop an incomplete last frame: 10 bytes of 16-bit stereo are 5 samples, of which
  // 4 are kept.
  const uint64_t samples = dataBytes / sampleBytes / audio->channels * audio->channels;
  audio->samples.resize(samples);
  for (uint64_t i = 0; i < samples; ++i) {
    audio->samples[i] = SampleAt(data + i * sampleBytes, audio->bits, audio->isFloat);
  }
  return true;
}

// Matches the exact lower-case name; *type is untouched when there is no match.
bool ParseToneSampleType(const std::string& text, ToneSampleType* type) {
  static const struct {
    const char* name;
    ToneSampleType type;
  } kTypes[] = {{"u8", ToneSampleType::kU8},   {"s16", ToneSampleType::kS16},
                {"s24", ToneSampleType::kS24}, {"s32", ToneSampleType::kS32},
                {"f32", ToneSampleType::kF32}, {"f64", ToneSampleType::kF64}};
  for (const auto& t : kTypes) {
    if (text == t.name) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> MakeToneFile(uint32_t rate, ToneSampleType type,
                                  const std::vector<double>& freqs, double levelDb,
                                  uint32_t frames) {
  // Indexed by the enum's value, so the rows must stay in the order of ToneSampleType.
  static const struct {
    uint16_t bits;
    bool isFloat;
  } kLayouts[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};
  const auto layout = kLayouts[static_cast<int>(type)];
  WavFormat format;
  format.formatTag = layout.isFloat ? kWavTagIeeeFloat : kWavTagPcm;
  format.channels = static_cast<uint16_t>(freqs.size());
  format.sampleRate = rate;
  format.bitsPerSample = layout.bits;
  format.blockAlign = static_cast<uint16_t>(format.channels * layout.bits / 8);
  format.avgBytesPerSec = rate * format.blockAlign;
  const double amplitude = std::pow(10.0, levelDb / 20);
  std::vector<uint8_t> data(static_cast<size_t>(frames) * format.blockAlign);
  uint8_t* p = data.data();
  for (uint32_t n = 0; n < frames; ++n) {
    for (double freq : freqs) {
      // Computed afresh from n rather than by adding up a phase step, so no rounding error builds
      // up over a long file.
      const double x = amplitude * std::sin(2 * kPi * freq * n / rate);
      if (layout.isFloat) {
        if (layout.bits == 32) {
          const float f = static_cast<float>(x);
          std::memcpy(p, &f, 4);
        } else {
          std::memcpy(p, &x, 8);
        }
      } else {
        const double scale = std::ldexp(1.0, layout.bits - 1);
        const double top = scale - 1;
        // Rounds half up, then clips. At 0 dBFS in 16 bits the peak would round to 32768, which
        // does not fit, and becomes 32767.
        const double v = std::fmax(-scale, std::fmin(top, std::floor(x * scale + 0.5)));
        auto i = static_cast<int64_t>(v);
        if (layout.bits == 8) i += 128;
        for (uint16_t byte = 0; byte < layout.bits / 8; ++byte) {
          // Takes the low bytes of the two's complement value, lowest first: -2 in 16 bits is
          // written as FE FF.
          p[byte] = static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * byte));
        }
      }
      p += layout.bits / 8;
    }
  }
  return BuildWavFile(format, data);
}

// Parses into a local segment, so *segment changes only on success. An unknown key is an error,
// and seconds may be left out, which leaves 0 and turns the length check off.
bool ParseToneSegment(const std::string& text, ToneSegment* segment, std::string* error) {
  ToneSegment s;
  bool hasGains = false;
  for (const std::string& field : Split(text, ';')) {
    const size_t eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    bool ok = true;
    if (key == "freqs") {
      ok = Numbers(value, &s.freqs);
    } else if (key == "gains") {
      hasGains = true;
      for (const std::string& row : Split(value, '/')) {
        s.gains.emplace_back();
        ok = ok && Numbers(row, &s.gains.back());
      }
    } else if (key == "seconds") {
      std::vector<double> v;
      ok = Numbers(value, &v) && v.size() == 1 && v[0] > 0;
      if (ok) s.seconds = v[0];
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "bad segment field \"" + field + "\"";
      return false;
    }
  }
  if (s.freqs.empty() || !hasGains) {
    *error = "a segment needs freqs= and gains=";
    return false;
  }
  // Checked after the loop because the fields may come in any order: "gains=1/1;freqs=997,1499"
  // fails here, with one entry a row against two inputs.
  for (const auto& row : s.gains) {
    if (row.size() != s.freqs.size()) {
      *error = "each gains row needs one entry per input channel (freqs)";
      return false;
    }
  }
  *segment = s;
  return true;
}

// Each segment starts searching at the window where the one before stopped fitting, so the
// segments must be given in the order they were recorded.
ToneFindings CheckTones(const ToneAudio& rec, const std::vector<ToneSegment>& segments,
                        const ToneRules& rules) {
  ToneFindings out;
  for (const ToneSegment& s : segments) {
    if (s.gains.size() != rec.channels) {
      out.fault = Format("the recording has %g channels, a segment expects %g", rec.channels,
                         static_cast<double>(s.gains.size()));
      return out;
    }
  }
  // 960 frames at 48 kHz, 882 at 44.1 kHz. A rate under 50 gives 0 and so no windows, and the
  // first segment then faults as not found.
  const uint64_t window = rec.rate / kWindowsPerSecond;
  const uint64_t windows = window == 0 ? 0 : rec.Frames() / window;
  const double windowSeconds = static_cast<double>(window) / rec.rate;
  auto at = [&](uint64_t w) { return static_cast<double>(w * window) / rec.rate; };
  auto silent = [&](uint64_t w) { return Silent(rec, w * window, window); };

  uint64_t w = 0;
  while (w < windows && silent(w)) ++w;
  out.lines.push_back(Format("leading silence: %.3f s", at(w)));
  // Where the sound of the stretch before began, to the frame, when silence came
  // before it.
  bool precise = true;
  double trailing = 0;
  // The windows gave the start only to 20 ms; this goes on to the first sounding frame.
  uint64_t soundFrom = w * window;
  while (soundFrom < rec.Frames() && FrameSilent(rec, soundFrom)) ++soundFrom;
  for (size_t seg = 0; seg < segments.size(); ++seg) {
    const ToneSegment& s = segments[seg];
    // The last stretch's tail and this one's onset: a few windows that are
    // neither tone nor silence (and, at a change, silence: measured below).
    const uint64_t onsetFrom = w;
    WindowFit first;
    int neither = 0;
    for (;; ++w) {
      if (w >= windows) {
        out.fault = Format("the recording ends before segment %g's tone (%.3f s)", seg + 1.0,
                           at(onsetFrom));
        return out;
      }
      first = FitWindow(rec, w * window, window, s, rules, nullptr);
      if (first.fits) break;
      if (silent(w)) {
        if (seg > 0) continue;
      } else if (++neither > (seg > 0 ? 2 : 1) * kEdgeWindows) {
        out.fault = "the window at " + Format("%.3f s", at(w)) +
                    " holds neither silence nor segment " + Format("%g", seg + 1.0) +
                    "'s tone: " + first.why;
        return out;
      }
    }
    const uint64_t begin = w;
    if (seg > 0) {
      // Digital silence between the segments, at the frames' own resolution.
      uint64_t run = 0, longest = 0, last = onsetFrom * window;
      for (uint64_t f = onsetFrom * window; f < begin * window; ++f) {
        run = FrameSilent(rec, f) ? run + 1 : 0;
        if (run > longest) longest = run;
        if (run > 0) last = f + 1;
      }
      const double ms = 1000.0 * static_cast<double>(longest) / rec.rate;
      out.lines.push_back(Format("silence at the change to segment %g: %.1f ms", seg + 1.0, ms));
      if (ms > rules.maxChangeSilenceMs) {
        out.fault = Format("%.1f ms of silence at the change to segment %g, more than %.1f ms", ms,
                           seg + 1.0, rules.maxChangeSilenceMs);
        return out;
      }
      // A change through a window of silence tells where the new sound began.
      precise = longest >= window;
      // At 48 kHz, 1200 silent frames (25 ms) reach a full window of 960 and the start is taken to
      // the frame; 480 (10 ms) do not, and it falls back to the first fitting window.
      soundFrom = precise ? last : begin * window;
    }
    double minSnr = first.snrDb;
    // Later windows are held to the first one's phases, not to their neighbour's, so slow drift
    // adds up: a tone 0.1 Hz off turns about 0.0126 rad a window and is caught within some five
    // windows.
    const std::vector<std::vector<double>> reference = first.phase;
    std::string stop = "the recording's end";
    for (++w; w < windows; ++w) {
      const WindowFit next = FitWindow(rec, w * window, window, s, rules, &reference);
      if (!next.fits) {
        stop = next.why;
        break;
      }
      minSnr = std::fmin(minSnr, next.snrDb);
    }
    // The first window past the steady tone; w stays there for the tail or the next segment's
    // onset.
    const uint64_t end = w;
    const bool last = seg + 1 == segments.size();
    uint64_t soundTo = end * window;
    bool preciseEnd = false;
    if (last && end < windows) {
      // The tail, then nothing but silence.
      uint64_t tail = 0;
      for (; w < windows && !silent(w); ++w) {
        if (++tail > static_cast<uint64_t>(kEdgeWindows)) {
          out.fault = "the tone breaks off at " + Format("%.3f s", at(end)) + ": " + stop;
          return out;
        }
      }
      // Steps back over silent frames to just after the last sounding one, but no further than the
      // end of the fitted tone.
      soundTo = w * window;
      while (soundTo > end * window && FrameSilent(rec, soundTo - 1)) --soundTo;
      preciseEnd = true;
      trailing = static_cast<double>(rec.Frames() - soundTo) / rec.rate;
      for (; w < windows; ++w) {
        if (!silent(w)) {
          out.fault = "the window at " + Format("%.3f s", at(w)) +
                      " holds sound after the last segment's tone";
          return out;
        }
      }
    } else if (!last) {
      // The next segment's onset search takes what follows; a stretch that just
      // breaks off (a click, a gap) fails there, since it fits neither.
      out.lines.push_back("  ended by: " + stop);
    }
    // The tone's length: to the frame where silence bounds it, else to a window.
    const double seconds =
        static_cast<double>(soundTo - (precise ? soundFrom : begin * window)) / rec.rate;
    // 6 ms when both ends are known to the frame, otherwise three windows, 60 ms at 48 kHz. A
    // segment followed by another always gets the wider one, as its end is known only to a window.
    const double tolerance =
        precise && preciseEnd ? kEdgeSeconds : (kEdgeWindows + 1) * windowSeconds;
    out.lines.push_back(
        Format("segment %g: %.3f s of sound from %.3f s", seg + 1.0, seconds,
               static_cast<double>(precise ? soundFrom : begin * window) / rec.rate) +
        Format(", SNR at least %.1f dB", minSnr));
    // With both ends precise, a 3 s segment measured at 3.005 s passes and one at 2.990 s faults.
    if (rules.whole && s.seconds > 0 && std::fabs(seconds - s.seconds) > tolerance) {
      out.fault =
          Format("segment %g's sound lasts %.4f s, not %.4f s", seg + 1.0, seconds, s.seconds);
      return out;
    }
  }
  out.lines.push_back(Format("trailing silence: %.3f s", trailing));
  return out;
}
