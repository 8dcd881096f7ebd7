// The media types of the device's pin, made from and read back into the feed's
// formats.
#pragma once

// The formats themselves, and which of them the pin offers, are the format policy's.
#include "device/output_formats.h"
#include "feed/feed_format.h"
#include "platform.h"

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

// What IAMStreamConfig::GetStreamCaps describes for an entry: its ranges of
// channels, bits and rates.
void FillAudioCaps(const CapsEntry& entry, AUDIO_STREAM_CONFIG_CAPS* caps);
