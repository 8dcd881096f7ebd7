// The two fields of an audio format that time and size the stream, read only when
// the format block holds them.
#pragma once

#include "platform.h"

struct WaveTiming {
  WORD blockAlign;
  DWORD avgBytesPerSec;
};

// FALSE when the record has no format block, a block too short for the fields, or
// a byte rate of 0 (which would divide by zero) or above the largest buffer size.
BOOL ReadWaveTiming(const AM_MEDIA_TYPE& type, WaveTiming* timing);
