/*
 * Computes a sine wave from absolute frame numbers and stores it as little-endian samples. The
 * generator keeps only the format and the frequency, so Render can be called for any range in any
 * order.
 */
#include "tone.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kAmplitude = 0.5;
constexpr double kTwoPi = 6.283185307179586476925;

}  // namespace

WavFormat MakeToneFormat(uint32_t sampleRate, uint16_t channels, bool isFloat) {
  WavFormat f;
  f.formatTag = isFloat ? kWavTagIeeeFloat : kWavTagPcm;
  f.channels = channels;
  f.sampleRate = sampleRate;
  f.bitsPerSample = isFloat ? 32 : 16;
  f.blockAlign = static_cast<uint16_t>(channels * (f.bitsPerSample / 8));
  // For 16-bit stereo at 44100 Hz the block is 2 * 2 = 4 bytes and the rate 176400 bytes per
  // second.
  f.avgBytesPerSec = sampleRate * f.blockAlign;
  return f;
}

ToneGenerator::ToneGenerator(const WavFormat& format, double frequency)
    : format_(format), frequency_(frequency) {}

void ToneGenerator::Render(uint64_t firstFrame, uint32_t frameCount, uint8_t* out) const {
  const bool isFloat = format_.formatTag == kWavTagIeeeFloat;
  for (uint32_t i = 0; i < frameCount; ++i) {
    // The cycle position is reduced to [0, rate) before scaling, which keeps the
    // phase exact for hours of audio.
    const double n = static_cast<double>(firstFrame + i);
    // At 440 Hz and 44100 Hz, frame 150 gives 66000, reduced to 21900, or about 0.497 of a cycle.
    const double cycles = std::fmod(frequency_ * n, format_.sampleRate) / format_.sampleRate;
    const double value = kAmplitude * std::sin(kTwoPi * cycles);
    uint8_t sample[4];
    if (isFloat) {
      const float f = static_cast<float>(value);
      uint32_t bits;
      // Copying the bits avoids an aliasing violation, and the shifts fix the byte order on any
      // host.
      std::memcpy(&bits, &f, sizeof bits);
      for (int b = 0; b < 4; ++b) sample[b] = static_cast<uint8_t>(bits >> (8 * b));
    } else {
      // The peak is 0.5 * 32767 = 16383.5, well inside int16_t.
      const auto s = static_cast<int16_t>(std::lrint(value * 32767.0));
      const auto u = static_cast<uint16_t>(s);
      sample[0] = static_cast<uint8_t>(u);
      sample[1] = static_cast<uint8_t>(u >> 8);
    }
    const size_t width = isFloat ? 4 : 2;
    for (uint16_t c = 0; c < format_.channels; ++c) {
      std::memcpy(out, sample, width);
      out += width;
    }
  }
}
