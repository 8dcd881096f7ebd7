/*
 * Maps a format to its sample type and converts a buffer between two types, passing each sample
 * through a level and summing the clipped writes.
 */
#include "device/sample_codec.h"

namespace {

template <SampleType From, SampleType To>
uint32_t ConvertEach(const uint8_t* in, uint8_t* out, uint32_t samples) {
  uint32_t clipped = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    clipped += WriteLevel<To>(ReadLevel<From>(in), out);
    in += SampleBytes(From);
    out += SampleBytes(To);
  }
  return clipped;
}

}  // namespace

SampleType SampleTypeOf(const feed::FeedFormat& format) {
  if (format.kind == feed::SampleKind::kFloat) {
    return format.bits == 64 ? SampleType::kF64 : SampleType::kF32;
  }
  switch (format.bits) {
    case 8:
      return SampleType::kU8;
    case 16:
      return SampleType::kS16;
    case 24:
      return SampleType::kS24;
    default:
      return SampleType::kS32;
  }
}

uint32_t ConvertSamples(SampleType from, const uint8_t* in, SampleType to, uint8_t* out,
                        uint32_t samples) {
  // Each visit passes the type as a compile-time constant, so the nested pair selects one loop:
  // 16-bit to float runs ConvertEach<kS16, kF32>, and its clip count is returned.
  return ForSampleType(from, [&](auto f) {
    return ForSampleType(to, [&](auto t) {
      return ConvertEach<decltype(f)::value, decltype(t)::value>(in, out, samples);
    });
  });
}
