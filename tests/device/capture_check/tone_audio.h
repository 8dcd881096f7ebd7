// Tones for the capture tests in which the device converts what it is fed (its
// rate, channels or sample type), and the check of a recording of them. A
// converted recording cannot be compared byte for byte with what was pushed, so
// it is checked by what it holds: each input channel carries a sine of a
// frequency of its own, and every 20 ms window of the recording is fitted with
// those sines at the levels the channel rule gives each output channel. Plain
// C++, built with the machine's own compiler.
//
// A window fits when, on every output channel, each expected sine is within
// 0.5 dB of its level, each unexpected one is at least 60 dB below the input's
// level, the rest (noise, distortion, clicks) is below the window's signal by
// the SNR asked for, and the sines' phases, taken against the recording's own
// time, are those of the window before: a lost, repeated or inserted stretch, or
// a wrong rate, moves them. Windows of digital silence are silence. Between
// them, at each end of a stretch of tone, up to two windows may be neither (the
// resampler's onset and tail); anything else is a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Audio of any PCM or float WAV file, plain or extensible, as doubles in
// [-1, 1), interleaved.
struct ToneAudio {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool isFloat = false;
  std::vector<double> samples;
  uint64_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Reads a RIFF/WAVE file of integer PCM (8, 16, 24, 32 bits) or IEEE float (32,
// 64 bits), WAVE_FORMAT_EXTENSIBLE included; false with *error set otherwise.
bool ReadToneAudio(const std::string& path, ToneAudio* audio, std::string* error);

// Sample types a tone file may be written in.
enum class ToneSampleType { kU8, kS16, kS24, kS32, kF32, kF64 };
bool ParseToneSampleType(const std::string& text, ToneSampleType* type);

// A WAV file (plain WAVEFORMATEX, as the host program reads) of `frames` frames
// at `rate`, channel c a sine of freqs[c] Hz at levelDb dBFS, starting at phase 0.
std::vector<uint8_t> MakeToneFile(uint32_t rate, ToneSampleType type,
                                  const std::vector<double>& freqs, double levelDb,
                                  uint32_t frames);

// What one producer's stream must become in the recording.
struct ToneSegment {
  std::vector<double> freqs;               // the producer's input channel c: freqs[c] Hz
  std::vector<std::vector<double>> gains;  // [output channel][input channel], linear
  double seconds = 0;  // the stream's length, checked when the recording held it whole
};

struct ToneRules {
  double levelDb = -6;   // the producer's level on each input channel
  double minSnrDb = 80;  // each tone window's signal over what is not the sines
  // The most digital silence allowed between two segments (a format change).
  double maxChangeSilenceMs = 0;
  // Each segment from its start to its end: its tone lasts its seconds, within a
  // window.
  bool whole = false;
};

struct ToneFindings {
  std::vector<std::string> lines;  // what was found, for a person
  std::string fault;               // empty when the recording is as it must be
};

ToneFindings CheckTones(const ToneAudio& recording, const std::vector<ToneSegment>& segments,
                        const ToneRules& rules);

// "freqs=997,1499;gains=1,0/0,1;seconds=3" (gains: output rows separated by '/',
// one entry per input channel); false with *error set when it does not parse.
bool ParseToneSegment(const std::string& text, ToneSegment* segment, std::string* error);
