/*
 * Decides whether a connection gets the feed's bytes unchanged, gets them as 16-bit PCM or gets
 * nothing, and does that conversion through the sample codec.
 */
#include "device/sample_convert.h"

#include "device/sample_codec.h"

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
  // The codec counts samples, not frames: 480 stereo frames are 960 samples.
  ConvertSamples(SampleTypeOf(from), in, SampleType::kS16, out, frames * from.channels);
}
