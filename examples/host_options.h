// The host program's command line: what to push, where to, and in what blocks.
// Plain C++, tested natively too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostOptions {
  enum class Source { None, File, Tone };
  enum class Sink { None, WavFile, Null, Render, Device };

  bool help = false;
  bool version = false;
  bool quiet = false;  // no progress line
  Source source = Source::None;
  Sink sink = Sink::None;
  std::string inputPath;
  std::string outputPath;
  uint32_t blockMs = 10;
  // The device that --device feeds: 1 unless --device N names another. Which
  // numbers are registered is the module's to say.
  uint32_t device = 1;
  // The tone, with --tone only.
  uint32_t rate = 44100;
  uint16_t channels = 2;
  bool isFloat = false;
  double seconds = 2.0;
  double frequency = 440.0;
};

// Parses the arguments after the program name. On failure returns false with a
// message naming the offending option; *options is then unspecified.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error);

// The --help text.
std::string HostUsage(const std::string& program);

// The --version text: the program's name and the version it shares with the filter.
std::string HostVersion(const std::string& program);

// The frames in one block of blockMs milliseconds at this rate: at least one, and
// never more than one second's worth, which is what one sample of the filter holds.
uint32_t BlockFrames(uint32_t sampleRate, uint32_t blockMs);
