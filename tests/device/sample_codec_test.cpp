// The sample types in every direction, against values worked out by hand and
// against a reference of the rules computed here another way: exact integer
// rounding and long double arithmetic, with none of the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/sample_codec.h"

namespace {

using T = SampleType;

const char* NameOf(SampleType type) {
  static const char* const kNames[kSampleTypes] = {"u8", "s16", "s24", "s32", "f32", "f64"};
  return kNames[static_cast<int>(type)];
}

// Bytes of one sample of a type, from a value in its own terms.
std::vector<uint8_t> IntBytes(SampleType type, int64_t v) {
  if (type == T::kU8) v += 128;
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return std::vector<uint8_t>(b, b + SampleBytes(type));
}
std::vector<uint8_t> F32(float x) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &x, 4);
  return b;
}
std::vector<uint8_t> F64(double x) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &x, 8);
  return b;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each direction's telling values: full scale, the smallest steps, halves, clipping.
TEST(SampleCodecTest, EachDirectionRoundsAndClipsAsWorkedOut) {
  const struct {
    const char* name;
    SampleType from;
    std::vector<uint8_t> in;
    SampleType to;
    std::vector<uint8_t> expected;
    uint32_t clipped;
  } cases[] = {
      // 8-bit unsigned in.
      {"u8 lowest to s16", T::kU8, IntBytes(T::kU8, -128), T::kS16, IntBytes(T::kS16, -32768), 0},
      {"u8 highest to s24", T::kU8, IntBytes(T::kU8, 127), T::kS24, IntBytes(T::kS24, 127 << 16),
       0},
      {"u8 one below the middle to s32", T::kU8, IntBytes(T::kU8, -1), T::kS32,
       IntBytes(T::kS32, -(int64_t{1} << 24)), 0},
      {"u8 lowest to f32 is -1.0, not clipped", T::kU8, IntBytes(T::kU8, -128), T::kF32, F32(-1.0f),
       0},
      {"u8 highest to f64", T::kU8, IntBytes(T::kU8, 127), T::kF64, F64(127.0 / 128), 0},
      // 16 bits in.
      {"s16 highest to u8 rounds past full scale: clipped", T::kS16, IntBytes(T::kS16, 32767),
       T::kU8, IntBytes(T::kU8, 127), 1},
      {"s16 half an 8-bit step rounds up", T::kS16, IntBytes(T::kS16, 128), T::kU8,
       IntBytes(T::kU8, 1), 0},
      {"s16 minus half a step rounds up to 0", T::kS16, IntBytes(T::kS16, -128), T::kU8,
       IntBytes(T::kU8, 0), 0},
      {"s16 just beyond minus half a step", T::kS16, IntBytes(T::kS16, -129), T::kU8,
       IntBytes(T::kU8, -1), 0},
      {"s16 widened to s24", T::kS16, IntBytes(T::kS16, -12345), T::kS24,
       IntBytes(T::kS24, -12345 * 256), 0},
      {"s16 lowest to f32", T::kS16, IntBytes(T::kS16, -32768), T::kF32, F32(-1.0f), 0},
      {"s16 to f64", T::kS16, IntBytes(T::kS16, 16384), T::kF64, F64(0.5), 0},
      // 24 bits in.
      {"s24 highest to s16 clips by its last half step", T::kS24, IntBytes(T::kS24, 0x7FFFFF),
       T::kS16, IntBytes(T::kS16, 32767), 1},
      {"s24 one step below to s16", T::kS24, IntBytes(T::kS24, 0x7FFF7F), T::kS16,
       IntBytes(T::kS16, 32767), 0},
      {"s24 lowest to u8", T::kS24, IntBytes(T::kS24, -0x800000), T::kU8, IntBytes(T::kU8, -128),
       0},
      {"s24 widened to s32", T::kS24, IntBytes(T::kS24, -0x800000), T::kS32,
       IntBytes(T::kS32, -0x80000000LL), 0},
      {"s24 to f32 exactly", T::kS24, IntBytes(T::kS24, 0x7FFFFF), T::kF32,
       F32(static_cast<float>(0x7FFFFF / 8388608.0)), 0},
      // 32 bits in.
      {"s32 half a 24-bit step rounds up", T::kS32, IntBytes(T::kS32, 0x80), T::kS24,
       IntBytes(T::kS24, 1), 0},
      {"s32 minus half a 24-bit step", T::kS32, IntBytes(T::kS32, -0x80), T::kS24,
       IntBytes(T::kS24, 0), 0},
      {"s32 highest to s24: clipped", T::kS32, IntBytes(T::kS32, 0x7FFFFFFF), T::kS24,
       IntBytes(T::kS24, 0x7FFFFF), 1},
      {"s32 highest to f32 rounds to 1.0, no clip", T::kS32, IntBytes(T::kS32, 0x7FFFFFFF), T::kF32,
       F32(1.0f), 0},
      {"s32 to f64 exactly", T::kS32, IntBytes(T::kS32, -0x7FFFFFFF), T::kF64,
       F64(-2147483647.0 / 2147483648.0), 0},
      // Float 32 in.
      {"f32 1.0 to u8: clipped", T::kF32, F32(1.0f), T::kU8, IntBytes(T::kU8, 127), 1},
      {"f32 half an 8-bit step rounds up", T::kF32, F32(0.5f / 128), T::kU8, IntBytes(T::kU8, 1),
       0},
      {"f32 not a number to u8 is the middle", T::kF32, F32(kNaN), T::kU8, IntBytes(T::kU8, 0), 0},
      {"f32 -1.0 to s24", T::kF32, F32(-1.0f), T::kS24, IntBytes(T::kS24, -0x800000), 0},
      {"f32 1.0 to s24: clipped", T::kF32, F32(1.0f), T::kS24, IntBytes(T::kS24, 0x7FFFFF), 1},
      {"f32 0.5 to s32", T::kF32, F32(0.5f), T::kS32, IntBytes(T::kS32, 0x40000000), 0},
      {"f32 minus infinity to s32: clipped", T::kF32, F32(-kInf), T::kS32,
       IntBytes(T::kS32, -0x80000000LL), 1},
      {"f32 beyond full scale to f64: clipped at 1.0", T::kF32, F32(1.5f), T::kF64, F64(1.0), 1},
      {"f32 infinity to f64: clipped", T::kF32, F32(-kInf), T::kF64, F64(-1.0), 1},
      {"f32 not a number to f64 is 0", T::kF32, F32(kNaN), T::kF64, F64(0.0), 0},
      {"f32 -1.0 to f64 is no clip", T::kF32, F32(-1.0f), T::kF64, F64(-1.0), 0},
      // Float 64 in.
      {"f64 to f32: the nearest float", T::kF64, F64(1.0 / 3), T::kF32,
       F32(static_cast<float>(1.0 / 3)), 0},
      {"f64 far beyond full scale to f32: clipped", T::kF64, F64(1e300), T::kF32, F32(1.0f), 1},
      {"f64 not a number to f32 is 0", T::kF64, F64(std::nan("")), T::kF32, F32(0.0f), 0},
      {"f64 half a 24-bit step rounds up", T::kF64, F64(0.5 / 8388608), T::kS24,
       IntBytes(T::kS24, 1), 0},
      {"f64 -1.0 to u8", T::kF64, F64(-1.0), T::kU8, IntBytes(T::kU8, -128), 0},
  };
  for (const auto& c : cases) {
    // One byte off alignment: the output need not be aligned.
    std::vector<uint8_t> out(c.expected.size() + 1, 0x5A);
    const uint32_t clipped = ConvertSamples(c.from, c.in.data(), c.to, out.data() + 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.expected) << c.name;
    EXPECT_EQ(out[0], 0x5A) << c.name;
    EXPECT_EQ(clipped, c.clipped) << c.name;
  }
}

// The rules another way: a sample as an exact value (long double holds every
// integer and float sample exactly), rounded with floor, clipped by comparison.
struct Reference {
  std::vector<uint8_t> bytes;
  bool clipped;
};

long double ExactLevel(SampleType type, const uint8_t* p) {
  switch (type) {
    case T::kU8:
      return (p[0] - 128) / 128.0L;
    case T::kS16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v / 32768.0L;
    }
    case T::kS24: {
      int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if (v >= 0x800000) v -= 0x1000000;
      return v / 8388608.0L;
    }
    case T::kS32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v / 2147483648.0L;
    }
    case T::kF32: {
      float x;
      std::memcpy(&x, p, 4);
      return std::isnan(x) ? 0 : x;
    }
    default: {
      double x;
      std::memcpy(&x, p, 8);
      return std::isnan(x) ? 0 : x;
    }
  }
}

Reference ReferenceOf(SampleType from, const uint8_t* in, SampleType to) {
  const long double level = ExactLevel(from, in);
  if (to == T::kF32 || to == T::kF64) {
    const bool clipped = level > 1 || level < -1;
    const long double limited = level > 1 ? 1 : level < -1 ? -1 : level;
    return {to == T::kF32 ? F32(static_cast<float>(limited)) : F64(static_cast<double>(limited)),
            clipped};
  }
  const int bits = static_cast<int>(SampleBytes(to) * 8);
  const long double scale = std::ldexp(1.0L, bits - 1);
  const long double rounded = std::floor(level * scale + 0.5L);
  const long double highest = scale - 1;
  const long double lowest = -scale;
  const bool clipped = rounded > highest || rounded < lowest;
  const long double v = rounded > highest ? highest : rounded < lowest ? lowest : rounded;
  return {IntBytes(to, static_cast<int64_t>(v)), clipped};
}

// Samples of a type to try: the extremes, the steps around 0 and the half steps of
// every narrower type, infinities and NaN for floats, and a spread between.
std::vector<std::vector<uint8_t>> Samples(SampleType type) {
  std::vector<std::vector<uint8_t>> samples;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  if (type == T::kF32 || type == T::kF64) {
    std::vector<double> levels = {0.0,   -0.0,  1.0,  -1.0,  1.5,  -3.5,     8.0,      100.0,
                                  -1e30, 1e-30, kInf, -kInf, kNaN, 0.999999, -0.999999};
    for (int bits : {8, 16, 24, 32}) {
      const double step = std::ldexp(1.0, 1 - bits);
      for (double k : {0.5, -0.5, 1.5, -1.5, 0.49, -0.51}) levels.push_back(k * step);
      levels.push_back(1.0 - step / 2);
      levels.push_back(1.0 - step * 0.49);
      levels.push_back(-1.0 - step / 2);
      levels.push_back(-1.0 - step * 0.51);
    }
    for (int i = 0; i < 200; ++i) levels.push_back((next() / 4294967296.0) * 2.4 - 1.2);
    for (double x : levels) {
      samples.push_back(type == T::kF32 ? F32(static_cast<float>(x)) : F64(x));
    }
    return samples;
  }
  const int bits = static_cast<int>(SampleBytes(type) * 8);
  const int64_t highest = (int64_t{1} << (bits - 1)) - 1;
  std::vector<int64_t> values = {0, 1, -1, highest, -highest - 1, highest - 1, -highest};
  for (int narrower = 8; narrower < bits; narrower += 8) {
    const int64_t half = int64_t{1} << (bits - narrower - 1);
    for (int64_t v : {half, -half, half - 1, -half - 1, 3 * half, -3 * half, highest - half + 1,
                      highest - half}) {
      values.push_back(v);
    }
  }
  for (int i = 0; i < 200; ++i) {
    values.push_back(static_cast<int64_t>(next() >> (32 - bits)) - (highest + 1));
  }
  for (int64_t v : values) samples.push_back(IntBytes(type, v));
  return samples;
}

TEST(SampleCodecTest, EveryPairMatchesTheReference) {
  for (int from = 0; from < kSampleTypes; ++from) {
    for (int to = 0; to < kSampleTypes; ++to) {
      const auto f = static_cast<SampleType>(from);
      const auto t = static_cast<SampleType>(to);
      const std::vector<std::vector<uint8_t>> samples = Samples(f);
      // All at once, as a buffer is converted.
      std::vector<uint8_t> in;
      for (const auto& s : samples) in.insert(in.end(), s.begin(), s.end());
      std::vector<uint8_t> out(samples.size() * SampleBytes(t));
      const uint32_t clipped =
          ConvertSamples(f, in.data(), t, out.data(), static_cast<uint32_t>(samples.size()));
      uint32_t expectedClipped = 0;
      for (size_t i = 0; i < samples.size(); ++i) {
        const Reference r = ReferenceOf(f, samples[i].data(), t);
        expectedClipped += r.clipped;
        const std::vector<uint8_t> got(out.begin() + i * SampleBytes(t),
                                       out.begin() + (i + 1) * SampleBytes(t));
        ASSERT_EQ(got, r.bytes) << NameOf(f) << " -> " << NameOf(t) << ", sample " << i;
      }
      EXPECT_EQ(clipped, expectedClipped) << NameOf(f) << " -> " << NameOf(t);
    }
  }
}

// Into 16 bits, what the device delivered before it converted more than sample
// types: today's recordings of float, 24- and 32-bit feeds stay byte for byte.
TEST(SampleCodecTest, IntoSixteenBitsAsBefore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    SampleType from;
    std::vector<uint8_t> in;
    int16_t expected;
  } cases[] = {
      {"u8 silence", T::kU8, IntBytes(T::kU8, 0), 0},
      {"u8 lowest", T::kU8, IntBytes(T::kU8, -128), -32768},
      {"u8 highest", T::kU8, IntBytes(T::kU8, 127), 127 * 256},
      {"s16 as it is", T::kS16, IntBytes(T::kS16, -12345), -12345},
      {"s24 full scale", T::kS24, IntBytes(T::kS24, 0x7FFFFF), 32767},
      {"s24 lowest", T::kS24, IntBytes(T::kS24, -0x800000), -32768},
      {"s24 just below half a step", T::kS24, IntBytes(T::kS24, 0x7F), 0},
      {"s24 half a step rounds up", T::kS24, IntBytes(T::kS24, 0x80), 1},
      {"s24 minus half a step rounds up", T::kS24, IntBytes(T::kS24, -0x80), 0},
      {"s24 just beyond minus half a step", T::kS24, IntBytes(T::kS24, -0x81), -1},
      {"s24 a whole step", T::kS24, IntBytes(T::kS24, 0x100), 1},
      {"s32 full scale", T::kS32, IntBytes(T::kS32, 0x7FFFFFFF), 32767},
      {"s32 lowest", T::kS32, IntBytes(T::kS32, -0x80000000LL), -32768},
      {"s32 half a step", T::kS32, IntBytes(T::kS32, 0x8000), 1},
      {"f32 1.0 clips", T::kF32, F32(1.0f), 32767},
      {"f32 -1.0", T::kF32, F32(-1.0f), -32768},
      {"f32 beyond full scale", T::kF32, F32(3.5f), 32767},
      {"f32 below full scale", T::kF32, F32(-3.5f), -32768},
      {"f32 half", T::kF32, F32(0.5f), 16384},
      {"f32 half a step rounds up", T::kF32, F32(0.5f / 32768), 1},
      {"f32 just under half a step", T::kF32, F32(0.49f / 32768), 0},
      {"f32 minus half a step rounds up", T::kF32, F32(-0.5f / 32768), 0},
      {"f32 infinity", T::kF32, F32(kInf), 32767},
      {"f32 minus infinity", T::kF32, F32(-kInf), -32768},
      {"f32 not a number", T::kF32, F32(kNaN), 0},
      {"f64 -0.25", T::kF64, F64(-0.25), -8192},
      {"f64 not a number", T::kF64, F64(nan), 0},
  };
  for (const auto& c : cases) {
    int16_t out = 0x5555;
    ConvertSamples(c.from, c.in.data(), T::kS16, reinterpret_cast<uint8_t*>(&out), 1);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Frames keep their channels in order.
  const float in[] = {0.25f, -0.25f, 1.0f, 0.0f};
  int16_t out[4] = {};
  ConvertSamples(T::kF32, reinterpret_cast<const uint8_t*>(in), T::kS16,
                 reinterpret_cast<uint8_t*>(out), 4);
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], -8192);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], 0);
}

}  // namespace
