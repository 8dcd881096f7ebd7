// capture_check: makes the patterns a capture test pushes into the Wav Source
// Device, and checks a recording of them.
//
//   capture_check pattern OUT.wav --rate HZ --channels N --seconds S --seed N [--float]
//       writes the pseudo-random pattern (pattern_audio.h) as a WAV file: 16-bit PCM,
//       or 32-bit IEEE float with --float
//   capture_check check RECORDING.wav PATTERN.wav... [--whole]
//       checks that the recording (16-bit PCM) holds each pattern, in order, as one
//       exact contiguous run in the pattern's rate and channels, float patterns as
//       the 16-bit PCM they convert to, with only silence around the runs
//       (capture_runs.h); --whole: each pattern from its first frame to its last
//   capture_check tone OUT.wav --rate HZ --freqs F1,F2,... --seconds S [--type T]
//                [--level DB] [--fault KIND]
//       writes tones (tone_audio.h): channel c a sine of Fc Hz at DB dBFS (-6 by
//       default), in sample type T (u8, s16, s24, s32, f32, f64; s16 by default);
//       --fault makes it a faulty recording instead, for the checker's own test:
//       gap (20 ms of silence inside), click (a sample at full scale), skip (7 ms
//       left out), level (one channel 1 dB low), rate (0.1 % fast)
//   capture_check tones RECORDING.wav --segment SPEC... [--level DB] [--min-snr DB]
//                [--change-silence-ms MS] [--whole]
//       checks a converted recording: each SPEC ("freqs=...;gains=...;seconds=S",
//       tone_audio.h) one producer stream in order, fitted window by window
//   capture_check frames RECORDING.wav
//       checks a recording (16-bit PCM of an even number of channels) of the
//       indexed pattern that the capture tests' producer pushes
//       (tests/device/capture_pattern.h): every frame silence or the pattern, each
//       pattern frame the one after the frame before it or, after silence, any
//       later one
//
// `check` prints the formats, the silence and each run (its offset in the pattern
// and its length), `frames` the pattern's segments ("segment FIRST LAST FRAMES",
// by index) and the silence; each a last line "result: ok" or "result: FAIL
// <what is wrong>". Exit status 0 when the recording is as it must be, 1 when it
// is not, 2 when the command or a file could not be used.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_pattern.h"
#include "capture_runs.h"
#include "pattern_audio.h"
#include "tone_audio.h"
#include "wav_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: capture_check pattern OUT.wav --rate HZ --channels N --seconds S --seed N [--float]\n"
    "       capture_check check RECORDING.wav PATTERN.wav... [--whole]\n"
    "       capture_check frames RECORDING.wav\n"
    "       capture_check tone OUT.wav --rate HZ --freqs F1,F2,... --seconds S [--type T]\n"
    "                     [--level DB] [--fault gap|click|skip|level|rate]\n"
    "       capture_check tones RECORDING.wav --segment SPEC... [--level DB] [--min-snr DB]\n"
    "                     [--change-silence-ms MS] [--whole]\n";

struct Wav {
  std::string path;
  WavFormat format;
  std::vector<uint8_t> data;
};

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "capture_check: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "capture_check: cannot read %s\n", path.c_str());
  return ok;
}

bool ReadWav(const std::string& path, Wav* wav) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return false;
  WavData parsed;
  const WavCheck check = ParseWav(bytes.data(), bytes.size(), &parsed);
  if (!check) {
    std::fprintf(stderr, "capture_check: %s: %s\n", path.c_str(), check.message.c_str());
    return false;
  }
  wav->path = path;
  wav->format = parsed.format;
  wav->data.assign(bytes.begin() + static_cast<long>(parsed.dataOffset),
                   bytes.begin() + static_cast<long>(parsed.dataOffset + parsed.dataSize));
  return true;
}

// A whole number from text, within [low, high].
bool Number(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

int MakePatternFile(int argc, char** argv) {
  if (argc < 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string out = argv[0];
  unsigned long rate = 0, channels = 0, seed = 0;
  double seconds = 0;
  bool isFloat = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--float") {
      isFloat = true;
    } else if (a == "--rate" && hasValue) {
      ok = Number(argv[++i], 1000, 768000, &rate);
    } else if (a == "--channels" && hasValue) {
      ok = Number(argv[++i], 1, 32, &channels);
    } else if (a == "--seed" && hasValue) {
      ok = Number(argv[++i], 0, 0xFFFFFFFFul, &seed);
    } else if (a == "--seconds" && hasValue) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      ok = *end == '\0' && seconds > 0 && seconds <= 600;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "capture_check: bad option %s\n%s", a.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (rate == 0 || channels == 0 || seconds == 0) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  WavFormat format = Pcm16Format(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels));
  if (isFloat) {
    format.formatTag = kWavTagIeeeFloat;
    format.bitsPerSample = 32;
    format.blockAlign = static_cast<uint16_t>(channels * 4);
    format.avgBytesPerSec = static_cast<uint32_t>(rate) * format.blockAlign;
  }
  const auto frames = static_cast<uint32_t>(seconds * rate + 0.5);
  const std::vector<uint8_t> file =
      BuildWavFile(format, MakePattern(format, frames, static_cast<uint32_t>(seed)));
  FILE* f = std::fopen(out.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f != nullptr && std::fclose(f) != 0) return kExitUsage;
  if (!written) {
    std::fprintf(stderr, "capture_check: cannot write %s\n", out.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

int CheckRecording(int argc, char** argv) {
  std::vector<std::string> paths;
  CaptureRules rules;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--whole") == 0) {
      rules.whole = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  Wav rec;
  if (!ReadWav(paths[0], &rec)) return kExitUsage;
  const WavFormat& rf = rec.format;
  const double rate = rf.sampleRate;
  std::printf("recording: %s (%s), %zu frames (%.3f s)\n", rec.path.c_str(),
              DescribeWavFormat(rf).c_str(), rec.data.size() / rf.blockAlign,
              rec.data.size() / rf.blockAlign / rate);
  std::string fault;
  if (rf.formatTag != kWavTagPcm || rf.bitsPerSample != 16)
    fault = "the recording is not 16-bit PCM";

  std::vector<std::vector<uint8_t>> patterns;
  for (size_t i = 1; i < paths.size(); ++i) {
    Wav pat;
    if (!ReadWav(paths[i], &pat)) return kExitUsage;
    std::printf(
        "pattern %zu: %s (%s), %zu frames (%.3f s)\n", i, pat.path.c_str(),
        DescribeWavFormat(pat.format).c_str(), pat.data.size() / pat.format.blockAlign,
        static_cast<double>(pat.data.size() / pat.format.blockAlign) / pat.format.sampleRate);
    std::vector<uint8_t> pcm;
    if (!ToPcm16(pat.format, pat.data, &pcm)) {
      std::fprintf(stderr, "capture_check: %s is neither 16-bit PCM nor IEEE float\n",
                   pat.path.c_str());
      return kExitUsage;
    }
    if (fault.empty() &&
        (pat.format.sampleRate != rf.sampleRate || pat.format.channels != rf.channels)) {
      fault = "the recording's format is not the pattern's: " + DescribeWavFormat(rf) +
              ", pushed " + DescribeWavFormat(pat.format);
    }
    patterns.push_back(std::move(pcm));
  }
  if (!fault.empty()) {
    std::printf("result: FAIL %s\n", fault.c_str());
    return kExitFault;
  }

  const CaptureFindings f = FindRuns(rec.data, patterns, rf.blockAlign, rf.sampleRate, rules);
  std::printf("leading silence: %llu frames (%.1f ms)\n",
              static_cast<unsigned long long>(f.leadingSilence), 1000 * f.leadingSilence / rate);
  for (size_t i = 0; i < f.runs.size(); ++i) {
    const PatternRun& r = f.runs[i];
    const uint64_t patternFrames = patterns[r.pattern].size() / rf.blockAlign;
    std::printf(
        "run %zu: pattern %zu frames %llu..%llu of %llu (%.3f s from %.3f s), at recording "
        "frame %llu\n",
        i + 1, r.pattern + 1, static_cast<unsigned long long>(r.offset),
        static_cast<unsigned long long>(r.offset + r.frames),
        static_cast<unsigned long long>(patternFrames), r.frames / rate, r.offset / rate,
        static_cast<unsigned long long>(r.at));
  }
  std::printf("trailing silence: %llu frames (%.1f ms)\n",
              static_cast<unsigned long long>(f.trailingSilence), 1000 * f.trailingSilence / rate);
  if (!f.fault.empty()) {
    std::printf("result: FAIL %s\n", f.fault.c_str());
    return kExitFault;
  }
  std::printf("result: ok\n");
  return kExitOk;
}

int CheckFrames(int argc, char** argv) {
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  Wav rec;
  if (!ReadWav(argv[0], &rec)) return kExitUsage;
  const WavFormat& rf = rec.format;
  const uint64_t frames = rec.data.size() / rf.blockAlign;
  std::printf("recording: %s (%s), %llu frames (%.3f s)\n", rec.path.c_str(),
              DescribeWavFormat(rf).c_str(), static_cast<unsigned long long>(frames),
              static_cast<double>(frames) / rf.sampleRate);
  if (rf.formatTag != kWavTagPcm || rf.bitsPerSample != 16 || rf.channels % 2 != 0) {
    std::printf("result: FAIL the recording is not 16-bit PCM of an even number of channels\n");
    return kExitFault;
  }
  PatternFollower follower;
  std::string fault;
  uint64_t leading = 0, silent = 0, stretches = 0, trailing = 0;
  bool heard = false;
  const uint32_t perFrame = rf.channels / 2u;
  for (size_t at = 0; at + kPatternFrameBytes <= rec.data.size(); at += kPatternFrameBytes) {
    const uint32_t before = follower.Last();
    const bool continuing = follower.Continuing();
    const PatternStep step = follower.Take(&rec.data[at]);
    if (step == PatternStep::kSilence) {
      ++(heard ? trailing : leading);
      continue;
    }
    if (trailing > 0) {
      silent += trailing;
      ++stretches;
      trailing = 0;
    }
    heard = heard || step != PatternStep::kForeign;
    if (!fault.empty() || step == PatternStep::kNext || step == PatternStep::kResumed) continue;
    char text[160];
    const unsigned long long frame = at / kPatternFrameBytes / perFrame;
    if (step == PatternStep::kForeign) {
      std::snprintf(text, sizeof text, "recording frame %llu is neither silence nor the pattern",
                    frame);
    } else if (continuing) {
      std::snprintf(text, sizeof text,
                    "recording frame %llu holds pattern frame %u right after pattern frame %u",
                    frame, follower.Last(), before);
    } else {
      std::snprintf(text, sizeof text,
                    "recording frame %llu resumes the pattern at frame %u, not past frame %u",
                    frame, follower.Last(), before);
    }
    fault = text;
  }
  for (const PatternSegment& segment : follower.Segments()) {
    std::printf("segment %u %u %llu\n", segment.first, segment.last,
                static_cast<unsigned long long>(segment.frames));
  }
  const double ms = 1000.0 / rf.sampleRate / perFrame;
  std::printf("silence: %.1f ms first, %.1f ms in %llu stretches between, %.1f ms last\n",
              static_cast<double>(leading) * ms, static_cast<double>(silent) * ms,
              static_cast<unsigned long long>(stretches), static_cast<double>(trailing) * ms);
  if (!fault.empty()) {
    std::printf("result: FAIL %s\n", fault.c_str());
    return kExitFault;
  }
  std::printf("result: ok\n");
  return kExitOk;
}

bool Real(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

// "F1,F2,...": one frequency a channel, each above 0 Hz.
bool Frequencies(const char* text, std::vector<double>* freqs) {
  freqs->clear();
  for (const char* p = text;;) {
    char* end = nullptr;
    const double f = std::strtod(p, &end);
    if (end == p || !(f > 0) || freqs->size() == 32) return false;
    freqs->push_back(f);
    if (*end == '\0') return true;
    if (*end != ',') return false;
    p = end + 1;
  }
}

// A faulty "recording" made from a tone's own samples, each fault one the check
// must find.
void SpoilTone(const std::string& fault, uint32_t rate, std::vector<uint8_t>* file,
               uint32_t blockAlign, size_t dataOffset) {
  const size_t frames = (file->size() - dataOffset) / blockAlign;
  uint8_t* data = file->data() + dataOffset;
  const size_t middle = frames / 2;
  if (fault == "gap") {
    std::memset(data + middle * blockAlign, 0, rate / 50 * blockAlign);
  } else if (fault == "click") {
    std::memset(data + middle * blockAlign, 0x7F, 2);
  } else if (fault == "skip") {
    const size_t skipped = rate * 7 / 1000 * blockAlign;
    std::memmove(data + middle * blockAlign, data + middle * blockAlign + skipped,
                 (frames - middle) * blockAlign - skipped);
    std::memset(data + frames * blockAlign - skipped, 0, skipped);
  }
}

int MakeToneFileCommand(int argc, char** argv) {
  if (argc < 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string out = argv[0];
  unsigned long rate = 0;
  double seconds = 0, level = -6;
  std::vector<double> freqs;
  ToneSampleType type = ToneSampleType::kS16;
  std::string fault;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = hasValue;
    if (!hasValue) {
    } else if (a == "--rate") {
      ok = Number(argv[++i], 1000, 768000, &rate);
    } else if (a == "--seconds") {
      ok = Real(argv[++i], 0.01, 600, &seconds);
    } else if (a == "--level") {
      ok = Real(argv[++i], -120, 0, &level);
    } else if (a == "--type") {
      ok = ParseToneSampleType(argv[++i], &type);
    } else if (a == "--freqs") {
      ok = Frequencies(argv[++i], &freqs);
    } else if (a == "--fault") {
      fault = argv[++i];
      ok = fault == "gap" || fault == "click" || fault == "skip" || fault == "level" ||
           fault == "rate";
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "capture_check: bad option %s\n%s", a.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (rate == 0 || freqs.empty() || seconds == 0) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const auto frames = static_cast<uint32_t>(seconds * rate + 0.5);
  std::vector<double> made = freqs;
  // A recording 0.1 % fast holds each tone 0.1 % high; one channel 1 dB low is
  // made from a second file's first channel.
  if (fault == "rate") {
    for (double& f : made) f *= 1.001;
  }
  std::vector<uint8_t> file = MakeToneFile(static_cast<uint32_t>(rate), type, made, level, frames);
  if (fault == "level") {
    const std::vector<uint8_t> low =
        MakeToneFile(static_cast<uint32_t>(rate), type, made, level - 1, frames);
    WavData parsed;
    ParseWav(file.data(), file.size(), &parsed);
    const uint32_t sampleBytes = parsed.format.bitsPerSample / 8u;
    for (size_t at = parsed.dataOffset; at + sampleBytes <= parsed.dataOffset + parsed.dataSize;
         at += parsed.format.blockAlign) {
      std::memcpy(&file[at], &low[at], sampleBytes);
    }
  } else if (!fault.empty() && fault != "rate") {
    WavData parsed;
    ParseWav(file.data(), file.size(), &parsed);
    SpoilTone(fault, static_cast<uint32_t>(rate), &file, parsed.format.blockAlign,
              parsed.dataOffset);
  }
  FILE* f = std::fopen(out.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f != nullptr && std::fclose(f) != 0) return kExitUsage;
  if (!written) {
    std::fprintf(stderr, "capture_check: cannot write %s\n", out.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

int CheckToneRecording(int argc, char** argv) {
  if (argc < 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::vector<ToneSegment> segments;
  ToneRules rules;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    std::string error;
    if (a == "--whole") {
      rules.whole = true;
    } else if (a == "--segment" && hasValue) {
      segments.emplace_back();
      ok = ParseToneSegment(argv[++i], &segments.back(), &error);
    } else if (a == "--level" && hasValue) {
      ok = Real(argv[++i], -120, 0, &rules.levelDb);
    } else if (a == "--min-snr" && hasValue) {
      ok = Real(argv[++i], 0, 200, &rules.minSnrDb);
    } else if (a == "--change-silence-ms" && hasValue) {
      ok = Real(argv[++i], 0, 10000, &rules.maxChangeSilenceMs);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "capture_check: bad option %s %s\n%s", a.c_str(), error.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (segments.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  ToneAudio rec;
  std::string error;
  if (!ReadToneAudio(argv[0], &rec, &error)) {
    std::fprintf(stderr, "capture_check: %s\n", error.c_str());
    return kExitUsage;
  }
  std::printf("recording: %s (%u Hz, %u channels, %u-bit %s), %llu frames (%.3f s)\n", argv[0],
              rec.rate, rec.channels, rec.bits, rec.isFloat ? "float" : "PCM",
              static_cast<unsigned long long>(rec.Frames()),
              static_cast<double>(rec.Frames()) / rec.rate);
  const ToneFindings found = CheckTones(rec, segments, rules);
  for (const std::string& line : found.lines) std::printf("%s\n", line.c_str());
  if (!found.fault.empty()) {
    std::printf("result: FAIL %s\n", found.fault.c_str());
    return kExitFault;
  }
  std::printf("result: ok\n");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "pattern") == 0) return MakePatternFile(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return CheckRecording(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "frames") == 0) return CheckFrames(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "tone") == 0)
    return MakeToneFileCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "tones") == 0)
    return CheckToneRecording(argc - 2, argv + 2);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}
