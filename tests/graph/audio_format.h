// Audio formats and generated tones for the graph tests.
#pragma once

#include <vector>

#include "platform.h"

// A WAVEFORMATEX and the subtype it goes with. MediaType() points into this
// record, so the record must outlive what it returns.
struct AudioFormat {
  GUID subtype;
  WAVEFORMATEX wave;

  AM_MEDIA_TYPE MediaType() const;
  LONG FrameBytes() const { return wave.nBlockAlign; }
};

AudioFormat Pcm8Format(DWORD rate, WORD channels);
AudioFormat Pcm16Format(DWORD rate, WORD channels);
AudioFormat FloatFormat(DWORD rate, WORD channels);

// `frames` frames of a tone in `format` (16-bit integer or 32-bit float samples),
// each channel at its own pitch so that a swapped or shifted channel shows.
std::vector<BYTE> Tone(const AudioFormat& format, LONG frames);
