#include "wavsource/wave_format.h"

#include <cstddef>
#include <cstring>

BOOL ReadWaveTiming(const AM_MEDIA_TYPE& type, WaveTiming* timing) {
  constexpr ULONG kFieldsEnd = offsetof(WAVEFORMATEX, nBlockAlign) + sizeof(WORD);
  if (type.pbFormat == nullptr || type.cbFormat < kFieldsEnd) return FALSE;
  // The block need not be aligned: copy the fields out byte-wise.
  WORD blockAlign;
  DWORD avgBytesPerSec;
  std::memcpy(&blockAlign, type.pbFormat + offsetof(WAVEFORMATEX, nBlockAlign), sizeof blockAlign);
  std::memcpy(&avgBytesPerSec, type.pbFormat + offsetof(WAVEFORMATEX, nAvgBytesPerSec),
              sizeof avgBytesPerSec);
  // The allocator's buffer size is a signed 32-bit count.
  if (avgBytesPerSec == 0 || avgBytesPerSec > 0x7FFFFFFFu) return FALSE;
  timing->blockAlign = blockAlign;
  timing->avgBytesPerSec = avgBytesPerSec;
  return TRUE;
}
