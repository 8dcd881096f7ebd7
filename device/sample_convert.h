// The device delivers the feed's bytes as they are when it is connected in the
// feed's own format, and converts them when it is connected in 16-bit PCM of the
// feed's rate and channels (the type capture programs take best). Anything else
// (another rate or channel count) is not the feed's audio in the connected format,
// and is never delivered as if it were.
#pragma once

#include <cstdint>

#include "feed/feed_format.h"

enum class FeedDelivery { kCopy, kConvert, kNone };

FeedDelivery HowToDeliver(const feed::FeedFormat& feedFormat, const feed::FeedFormat& connected);

// Frames of the feed's format as 16-bit PCM: integers rounded to the nearest
// 16-bit value (halves up), floats scaled by 32,768 and rounded to the
// nearest, both clipped at full scale; a float that is not a number gives 0
// (sample_codec.h's rules). `out` need not be aligned.
void ConvertToPcm16(const feed::FeedFormat& from, const uint8_t* in, uint32_t frames, uint8_t* out);
