#include "pattern_audio.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// xorshift32: fast, and its sequence does not repeat within 2^32 - 1 draws.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Samples that must convert exactly as the device's rules say: full scale, half a
// step below it (rounds up to 32768, clipped), beyond it both ways, and infinities.
const float kEdgeSamples[] = {1.0f,
                              -1.0f,
                              65535.0f / 65536.0f,
                              -65537.0f / 65536.0f,
                              1.5f,
                              -1.25f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};

float FloatSample(Random* random, uint32_t index) {
  if (index % 4099 == 7) return std::numeric_limits<float>::quiet_NaN();
  if (index % 1021 == 3) {
    return kEdgeSamples[(index / 1021) % (sizeof kEdgeSamples / sizeof kEdgeSamples[0])];
  }
  // n + q/4 steps of the 16-bit scale, exact in a float; n is neither 0 nor -1,
  // whose quarters and halves round to 0.
  const uint32_t r = random->Next();
  int32_t n = static_cast<int32_t>(r & 0xFFFF) - 32768;
  if (n == 0 || n == -1) n = 2;
  const int32_t quarters = static_cast<int32_t>((r >> 16) & 3);
  return static_cast<float>(n * 4 + quarters) / 131072.0f;
}

// The rule written out on its own, not the device's code: a recording is checked
// against the rule, so a fault in the device's conversion cannot hide in both.
int16_t FromFloat(double x) {
  if (std::isnan(x)) return 0;
  const double scaled = std::floor(x * 32768.0 + 0.5);
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(scaled);
}

void Put16(uint8_t* p, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

WavFormat Pcm16Format(uint32_t sampleRate, uint16_t channels) {
  WavFormat f;
  f.formatTag = kWavTagPcm;
  f.channels = channels;
  f.sampleRate = sampleRate;
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(channels * 2);
  f.avgBytesPerSec = sampleRate * f.blockAlign;
  return f;
}

std::vector<uint8_t> MakePattern(const WavFormat& format, uint32_t frames, uint32_t seed) {
  Random random(seed);
  const uint32_t samples = frames * format.channels;
  std::vector<uint8_t> data(static_cast<size_t>(frames) * format.blockAlign);
  for (uint32_t i = 0; i < samples; ++i) {
    if (format.formatTag == kWavTagIeeeFloat) {
      const float x = FloatSample(&random, i);
      std::memcpy(&data[i * 4u], &x, 4);
    } else {
      int16_t v = static_cast<int16_t>(random.Next() >> 16);
      if (v == 0) v = 1;
      Put16(&data[i * 2u], v);
    }
  }
  return data;
}

bool ToPcm16(const WavFormat& format, const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  if (format.formatTag == kWavTagPcm && format.bitsPerSample == 16) {
    *out = data;
    return true;
  }
  if (format.formatTag != kWavTagIeeeFloat) return false;
  const size_t width = format.bitsPerSample / 8u;
  const size_t samples = data.size() / width;
  out->assign(samples * 2, 0);
  for (size_t i = 0; i < samples; ++i) {
    double x;
    if (width == 4) {
      float f;
      std::memcpy(&f, &data[i * 4], 4);
      x = f;
    } else {
      std::memcpy(&x, &data[i * 8], 8);
    }
    Put16(&(*out)[i * 2], FromFloat(x));
  }
  return true;
}
