// The media types of the device's pin, made from and read back into the feed's
// formats.
#pragma once

#include "feed/feed_format.h"
#include "platform.h"

// The formats the pin offers for a feed format, first choice first: integer PCM
// always leads (the feed's own of 8, 16 or 32 bits, else 16 bits of its rate and
// channels, which the device converts into), and the feed's own float or 24-bit
// format follows. Returns how many (1 or 2).
int OfferedFormats(const feed::FeedFormat& feedFormat, feed::FeedFormat (&offered)[2]);

// An audio media type of this format (its format block in task memory), over the
// caller's record, which is overwritten without being freed; E_OUTOFMEMORY leaves
// it the empty record.
HRESULT MediaTypeOf(const feed::FeedFormat& format, AM_MEDIA_TYPE* type);
// The same, as a record of its own in task memory (what GetFormat and
// GetStreamCaps hand out).
HRESULT NewMediaTypeOf(const feed::FeedFormat& format, AM_MEDIA_TYPE** type);
// The format of an audio media type with a wave format block, if it is one the
// device can stream.
bool FeedFormatOf(const AM_MEDIA_TYPE& type, feed::FeedFormat* format);

// What IAMStreamConfig::GetStreamCaps describes for an offered format: exactly its
// channels, bits and rate.
void FillAudioCaps(const feed::FeedFormat& format, AUDIO_STREAM_CONFIG_CAPS* caps);
