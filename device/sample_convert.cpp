#include "device/sample_convert.h"

#include <cstring>

namespace {

int16_t Clip(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// A signed integer sample of `bytes` little-endian bytes (8-bit samples are
// unsigned), as a value of `bytes` x 8 bits.
int64_t IntegerSample(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 1:
      return static_cast<int64_t>(p[0]) - 128;
    case 2:
      return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 3: {
      const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
      return static_cast<int32_t>(u << 8) >> 8;
    }
    default: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      return static_cast<int32_t>(u);
    }
  }
}

int16_t FromInteger(int64_t v, uint32_t bits) {
  if (bits <= 16) return static_cast<int16_t>(v * (int64_t{1} << (16 - bits)));
  const uint32_t shift = bits - 16;
  // Halves round up: add half a step, then floor (an arithmetic shift).
  return Clip((v + (int64_t{1} << (shift - 1))) >> shift);
}

int16_t FromFloat(double x) {
  if (x != x) return 0;  // not a number
  const double scaled = x * 32768.0;
  // The bounds where rounding half up reaches full scale.
  if (scaled >= 32766.5) return 32767;
  if (scaled < -32767.5) return -32768;
  // Shifted up, the value is positive, so truncation rounds down.
  return static_cast<int16_t>(static_cast<int32_t>(scaled + 32768.5) - 32768);
}

// One sample type for all the samples: the kind is decided once, not per sample.
template <typename Read>
void ConvertEach(const uint8_t* in, uint32_t samples, uint32_t bytes, uint8_t* out, Read read) {
  for (uint32_t i = 0; i < samples; ++i, in += bytes, out += 2) {
    const int16_t v = read(in);
    std::memcpy(out, &v, 2);
  }
}

}  // namespace

FeedDelivery HowToDeliver(const feed::FeedFormat& feedFormat, const feed::FeedFormat& connected) {
  if (feed::SameFormat(feedFormat, connected)) return FeedDelivery::kCopy;
  const bool sixteenBit = connected.kind == feed::SampleKind::kInteger && connected.bits == 16;
  if (sixteenBit && connected.rate == feedFormat.rate &&
      connected.channels == feedFormat.channels) {
    return FeedDelivery::kConvert;
  }
  return FeedDelivery::kNone;
}

void ConvertToPcm16(const feed::FeedFormat& from, const uint8_t* in, uint32_t frames,
                    uint8_t* out) {
  const uint32_t samples = frames * from.channels;
  const uint32_t bytes = from.bits / 8;
  if (from.kind == feed::SampleKind::kInteger) {
    const uint32_t bits = from.bits;
    ConvertEach(in, samples, bytes, out,
                [&](const uint8_t* p) { return FromInteger(IntegerSample(p, bytes), bits); });
  } else if (bytes == 4) {
    ConvertEach(in, samples, bytes, out, [](const uint8_t* p) {
      float x;
      std::memcpy(&x, p, 4);
      return FromFloat(x);
    });
  } else {
    ConvertEach(in, samples, bytes, out, [](const uint8_t* p) {
      double x;
      std::memcpy(&x, p, 8);
      return FromFloat(x);
    });
  }
}
