/*
 * Turns the host's argument list into a filled HostOptions or one error message, and supplies the
 * block size and the help and version texts. ParseHostOptions walks the arguments once, left to
 * right, and stores each value as it passes its own check. Rules that join several options wait
 * until the walk is over, so options may come in any order. The first problem found ends the
 * parse.
 */
#include "host_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "wavsource_version.h"

namespace {

// These limits are also written out as plain text in HostUsage, and kMaxSeconds in the --seconds
// message too, so change them together.
constexpr uint32_t kMaxBlockMs = 1000;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint16_t kMaxChannels = 8;
constexpr double kMaxSeconds = 3600.0;
// The largest number IWavSourceDeviceNumber takes; the module refuses those not
// registered.
constexpr uint32_t kMaxDeviceNumber = 0x7FFFFFFF;

// Tells whether the argument after --device is its number. Only the digits count here, so "0" is
// still taken as the number and then refused by the range check, not reported as an unknown
// option.
bool IsWholeNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Writes *out only on success, so a refused value leaves the default in place. The first character
// must be a digit because strtoull would skip leading spaces and accept a sign, turning "-1" into
// a huge number.
bool ParseUnsigned(const std::string& text, uint32_t min, uint32_t max, uint32_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno catches a number too large for 64 bits, and *end catches trailing text such as the "ms"
  // of "10ms".
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParsePositive(const std::string& text, double max, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which isfinite turns away. Zero is refused, while max
  // itself is allowed.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > max) return false;
  *out = v;
  return true;
}

std::string Range(uint32_t min, uint32_t max) {
  return std::to_string(min) + ".." + std::to_string(max);
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* o, std::string* error) {
  bool toneOptionGiven = false;
  std::string toneOption;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Both "--name value" and "--name=value".
    const size_t eq = name.find('=');
    // Splits at the first '=' only, so "--input=a=b.wav" names the file "a=b.wav". An argument
    // without the leading dashes is left whole.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Uses the value after '=' if there was one, otherwise the next argument, and advances i so
    // that the loop does not read that argument as an option. An empty value after '=' still
    // counts as given.
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    // This and the helpers below return false so that a caller can set the message and leave the
    // parse in one return statement.
    auto needsValue = [&]() {
      *error = name + " needs a value";
      return false;
    };
    auto badValue = [&](const std::string& expected) {
      *error = name + ": '" + value + "' is not " + expected;
      return false;
    };
    // A second source is refused even if it repeats the first, so "--tone --tone" is an error;
    // setSink treats sinks the same way.
    auto setSource = [&](HostOptions::Source s) {
      if (o->source != HostOptions::Source::None) {
        *error = "give one source: --input FILE or --tone";
        return false;
      }
      o->source = s;
      return true;
    };
    auto setSink = [&](HostOptions::Sink s) {
      if (o->sink != HostOptions::Sink::None) {
        *error = "give one sink: --output FILE, --null, --render or --device [N]";
        return false;
      }
      o->sink = s;
      return true;
    };
    // --device is not in this list because it may carry a value.
    const bool isFlag = name == "--help" || name == "-h" || name == "--version" ||
                        name == "--quiet" || name == "--tone" || name == "--null" ||
                        name == "--render" || name == "--float";
    if (isFlag && hasValue) {
      *error = name + " takes no value";
      return false;
    }

    if (name == "--help" || name == "-h") {
      o->help = true;
    } else if (name == "--version") {
      o->version = true;
    } else if (name == "--quiet") {
      o->quiet = true;
    } else if (name == "--input") {
      if (!takeValue()) return needsValue();
      if (value.empty()) return badValue("a file name");
      if (!setSource(HostOptions::Source::File)) return false;
      o->inputPath = value;
    } else if (name == "--tone") {
      if (!setSource(HostOptions::Source::Tone)) return false;
    } else if (name == "--output") {
      if (!takeValue()) return needsValue();
      if (value.empty()) return badValue("a file name");
      if (!setSink(HostOptions::Sink::WavFile)) return false;
      o->outputPath = value;
    } else if (name == "--null") {
      if (!setSink(HostOptions::Sink::Null)) return false;
    } else if (name == "--render") {
      if (!setSink(HostOptions::Sink::Render)) return false;
    } else if (name == "--device") {
      if (!setSink(HostOptions::Sink::Device)) return false;
      // Its number is optional: "--device", "--device N" or "--device=N".
      if (!hasValue && i + 1 < args.size() && IsWholeNumber(args[i + 1])) {
        value = args[++i];
        hasValue = true;
      }
      if (hasValue && !ParseUnsigned(value, 1, kMaxDeviceNumber, &o->device)) {
        return badValue("a device number (1, 2, ...)");
      }
    } else if (name == "--block-ms") {
      if (!takeValue()) return needsValue();
      if (!ParseUnsigned(value, 1, kMaxBlockMs, &o->blockMs)) {
        return badValue("a whole number of milliseconds in " + Range(1, kMaxBlockMs));
      }
    } else if (name == "--rate" || name == "--channels" || name == "--float" ||
               name == "--seconds" || name == "--frequency") {
      // Remembered for the check after the loop, since --input may come later. The error then
      // names the last tone option given.
      toneOptionGiven = true;
      toneOption = name;
      if (name == "--float") {
        o->isFloat = true;
        // --float has no value, so it must skip takeValue below, which would swallow the next
        // argument.
        continue;
      }
      if (!takeValue()) return needsValue();
      uint32_t n = 0;
      if (name == "--rate") {
        if (!ParseUnsigned(value, kMinRate, kMaxRate, &o->rate)) {
          return badValue("a sample rate in " + Range(kMinRate, kMaxRate) + " Hz");
        }
      } else if (name == "--channels") {
        if (!ParseUnsigned(value, 1, kMaxChannels, &n)) {
          return badValue("a channel count in " + Range(1, kMaxChannels));
        }
        // The value went through the 32-bit n because channels is 16 bits wide; the cast loses
        // nothing, as n is at most kMaxChannels.
        o->channels = static_cast<uint16_t>(n);
      } else if (name == "--seconds") {
        if (!ParsePositive(value, kMaxSeconds, &o->seconds)) {
          return badValue("a duration above 0 and at most 3600 seconds");
        }
      } else if (!ParsePositive(value, kMaxRate, &o->frequency)) {
        // kMaxRate is only a coarse cap here. The real limit depends on the final rate, which a
        // later --rate can still change.
        return badValue("a frequency above 0 Hz");
      }
    } else {
      *error = "unknown option '" + args[i] + "'";
      return false;
    }
  }

  // Help and version need no source or sink, but a bad argument anywhere in the list has already
  // failed the parse by now.
  if (o->help || o->version) return true;
  if (o->source == HostOptions::Source::None) {
    *error = "no source: give --input FILE.wav or --tone";
    return false;
  }
  if (o->sink == HostOptions::Sink::None) {
    *error = "no sink: give --output FILE.wav, --null, --render or --device [N]";
    return false;
  }
  if (o->source == HostOptions::Source::File && toneOptionGiven) {
    // The file's own format is what gets pushed; a tone option would be ignored.
    *error = toneOption + " applies to --tone only";
    return false;
  }
  // A tone at or above half the rate cannot be represented by its samples. At 44100 Hz, 22050 is
  // refused and 22049 passes; the default 440 passes even at the lowest rate, 1000 Hz, where the
  // limit is 500.
  if (o->source == HostOptions::Source::Tone && o->frequency >= o->rate / 2.0) {
    *error =
        "--frequency must be below half the sample rate (" + std::to_string(o->rate / 2) + " Hz)";
    return false;
  }
  if (o->source == HostOptions::Source::File && o->sink == HostOptions::Sink::WavFile &&
      o->inputPath == o->outputPath) {
    *error = "--output must not overwrite the --input file";
    return false;
  }
  return true;
}

// Rounds down to whole frames: 44100 Hz at 10 ms gives 441, and 22050 Hz at 1 ms gives 22. The
// product is taken in 64 bits because a file's rate is not held to kMaxRate.
uint32_t BlockFrames(uint32_t sampleRate, uint32_t blockMs) {
  const uint64_t ms = blockMs < kMaxBlockMs ? blockMs : kMaxBlockMs;
  const uint64_t frames = static_cast<uint64_t>(sampleRate) * ms / 1000;
  // A 500 Hz file at 1 ms comes to 0 frames; without the minimum of 1 the host's push loops would
  // never advance.
  return frames == 0 ? 1 : static_cast<uint32_t>(frames);
}

// The defaults quoted in this text are the initial values in HostOptions and must follow them.
std::string HostUsage(const std::string& program) {
  return "Usage: " + program +
         " (--input FILE.wav | --tone [tone options])\n"
         "       (--output FILE.wav | --null | --render | --device [N]) [--block-ms N] [--quiet]\n"
         "\n"
         "Pushes audio through the Wav Source Filter in a DirectShow graph, or into the Wav\n"
         "Source Device for other programs to record. The module must be registered\n"
         "first: regsvr32 wavsource.dll\n"
         "\n"
         "Source (one of):\n"
         "  --input FILE.wav   a RIFF/WAVE file of PCM (8, 16, 24, 32 bits) or IEEE float\n"
         "                     (32, 64 bits) audio\n"
         "  --tone             a generated sine tone, shaped by:\n"
         "    --rate HZ          sample rate, 1000..384000 (default 44100)\n"
         "    --channels N       channels, 1..8 (default 2)\n"
         "    --float            32-bit IEEE float samples (default 16-bit PCM)\n"
         "    --seconds S        duration, above 0 and at most 3600 (default 2)\n"
         "    --frequency HZ     pitch, below half the rate (default 440)\n"
         "\n"
         "Sink (one of):\n"
         "  --output FILE.wav  what a Sample Grabber after the filter receives, written as a\n"
         "                     WAV file in the connected format (faster than real time)\n"
         "  --null             a Null Renderer (faster than real time)\n"
         "  --render           the default audio renderer (real time)\n"
         "  --device [N]       the feed of Wav Source Device N (default 1), in real time:\n"
         "                     every program recording from \"Wav Source Device\" (or\n"
         "                     \"Wav Source Device N\") meanwhile gets it. Devices 2 and up\n"
         "                     are there once registered: regsvr32 /i:COUNT wavsource.dll\n"
         "\n"
         "Other options:\n"
         "  --block-ms N       milliseconds of audio per push, 1..1000 (default 10)\n"
         "  --quiet            no progress line\n"
         "  --help, -h         this text\n"
         "  --version          the program's version\n"
         "\n"
         "Exit status: 0 when the stream completed, 1 when it failed, 2 for a usage error.\n";
}

std::string HostVersion(const std::string& program) {
  // The literals are joined at compile time, so WAVSOURCE_VERSION_TEXT has to be a string literal.
  return program + " " WAVSOURCE_VERSION_TEXT "\n";
}
