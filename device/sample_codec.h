// Samples of every type the feed streams read as levels, and levels written as
// samples of every type, one sample at a time, for the conversion's loops to
// inline (each loop is made for one pair of types, so the type is decided once per
// buffer, not per sample).
//
// A level is a double where full scale is 1.0:
// - an integer sample of b bits reads as v / 2^(b-1) (8-bit samples are unsigned,
//   128 their middle), exactly;
// - a float sample reads as it is, but not a number reads as 0; where levels are
//   mixed or rate-converted (ReadMixLevel), those beyond kFloatLevelLimit
//   (infinities among them) read as that limit: finite levels that mixing and the
//   resampler's filter carry without harm, and that are clipped when they are
//   written out.
// Written as an integer of b bits, the level is scaled by 2^(b-1) and rounded to
// the nearest value, halves up, so that an integer of more bits is rounded to the
// nearest value of fewer (halves up) and one of fewer bits is widened exactly.
// Written as a float, it is the nearest float. Every type clips at full scale: an
// integer at its largest and smallest values, a float at -1.0 and 1.0. A write
// that clips says so, and the conversion counts it: levels never clip silently.
// (An integer has no +1.0: a level that rounds above its largest value, 1.0 among
// them, clips by its last half step.)
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "feed/feed_format.h"

enum class SampleType : uint8_t { kU8, kS16, kS24, kS32, kF32, kF64 };
constexpr int kSampleTypes = 6;

// The sample type of a format's container; every format that parses has one.
SampleType SampleTypeOf(const feed::FeedFormat& format);
constexpr uint32_t SampleBytes(SampleType type) {
  return type == SampleType::kU8    ? 1
         : type == SampleType::kS16 ? 2
         : type == SampleType::kS24 ? 3
         : type == SampleType::kF64 ? 8
                                    : 4;
}

// The largest level a float sample reads as.
constexpr double kFloatLevelLimit = 8.0;

namespace sample_codec {

constexpr bool IsFloat(SampleType type) {
  return type == SampleType::kF32 || type == SampleType::kF64;
}
constexpr int Bits(SampleType type) { return static_cast<int>(SampleBytes(type) * 8); }
// 2^(bits-1): an integer type's full scale.
constexpr double FullScale(SampleType type) {
  return static_cast<double>(int64_t{1} << (Bits(type) - 1));
}

inline double FloatLevel(double x) {
  return x != x ? 0 : x;  // not a number
}

}  // namespace sample_codec

// One sample at p (which need not be aligned) as a level.
template <SampleType T>
inline double ReadLevel(const uint8_t* p) {
  using sample_codec::FullScale;
  if constexpr (T == SampleType::kU8) {
    return (static_cast<int>(p[0]) - 128) / FullScale(T);
  } else if constexpr (T == SampleType::kS16) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v / FullScale(T);
  } else if constexpr (T == SampleType::kS24) {
    const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return (static_cast<int32_t>(u << 8) >> 8) / FullScale(T);
  } else if constexpr (T == SampleType::kS32) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v / FullScale(T);
  } else if constexpr (T == SampleType::kF32) {
    float x;
    std::memcpy(&x, p, 4);
    return sample_codec::FloatLevel(x);
  } else {
    double x;
    std::memcpy(&x, p, 8);
    return sample_codec::FloatLevel(x);
  }
}

// The same, for mixing or rate conversion: within kFloatLevelLimit.
template <SampleType T>
inline double ReadMixLevel(const uint8_t* p) {
  const double level = ReadLevel<T>(p);
  if constexpr (sample_codec::IsFloat(T)) {
    if (level > kFloatLevelLimit) return kFloatLevelLimit;
    if (level < -kFloatLevelLimit) return -kFloatLevelLimit;
  }
  return level;
}

// A level as one sample at p (which need not be aligned); true when it clipped.
template <SampleType T>
inline bool WriteLevel(double level, uint8_t* p) {
  using sample_codec::FullScale;
  if constexpr (sample_codec::IsFloat(T)) {
    bool clipped = false;
    if (level > 1.0) {
      level = 1.0;
      clipped = true;
    } else if (level < -1.0) {
      level = -1.0;
      clipped = true;
    }
    if constexpr (T == SampleType::kF32) {
      const float x = static_cast<float>(level);
      std::memcpy(p, &x, 4);
    } else {
      std::memcpy(p, &level, 8);
    }
    return clipped;
  } else {
    constexpr double kScale = FullScale(T);
    constexpr int64_t kHighest = static_cast<int64_t>(kScale) - 1;
    constexpr int64_t kLowest = -static_cast<int64_t>(kScale);
    const double scaled = level * kScale;
    int64_t v;
    bool clipped = false;
    // Beyond these, rounding half up leaves the type's range.
    if (scaled >= kHighest + 0.5) {
      v = kHighest;
      clipped = true;
    } else if (scaled < kLowest - 0.5) {
      v = kLowest;
      clipped = true;
    } else {
      // Shifted up by full scale the value is positive, so truncation rounds down.
      v = static_cast<int64_t>(scaled + (kScale + 0.5)) - static_cast<int64_t>(kScale);
    }
    if constexpr (T == SampleType::kU8) {
      p[0] = static_cast<uint8_t>(v + 128);
    } else if constexpr (T == SampleType::kS16) {
      const int16_t s = static_cast<int16_t>(v);
      std::memcpy(p, &s, 2);
    } else if constexpr (T == SampleType::kS24) {
      const uint32_t u = static_cast<uint32_t>(v);
      p[0] = static_cast<uint8_t>(u);
      p[1] = static_cast<uint8_t>(u >> 8);
      p[2] = static_cast<uint8_t>(u >> 16);
    } else {
      const int32_t s = static_cast<int32_t>(v);
      std::memcpy(p, &s, 4);
    }
    return clipped;
  }
}

// Calls visit(std::integral_constant<SampleType, type>()) and answers what it does:
// code made for each type, chosen once.
template <typename Visit>
inline auto ForSampleType(SampleType type, Visit visit) {
  switch (type) {
    case SampleType::kU8:
      return visit(std::integral_constant<SampleType, SampleType::kU8>());
    case SampleType::kS16:
      return visit(std::integral_constant<SampleType, SampleType::kS16>());
    case SampleType::kS24:
      return visit(std::integral_constant<SampleType, SampleType::kS24>());
    case SampleType::kS32:
      return visit(std::integral_constant<SampleType, SampleType::kS32>());
    case SampleType::kF32:
      return visit(std::integral_constant<SampleType, SampleType::kF32>());
    default:
      return visit(std::integral_constant<SampleType, SampleType::kF64>());
  }
}

// `samples` samples from one type into another, each alone; returns how many clipped.
uint32_t ConvertSamples(SampleType from, const uint8_t* in, SampleType to, uint8_t* out,
                        uint32_t samples);
