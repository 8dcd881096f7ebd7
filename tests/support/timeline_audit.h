// The one check of a pushed stream's timeline, for the tests that watch samples
// arrive while pushes, stops and format changes race: each run starts at 0 marked
// as a discontinuity and every other sample starts where the one before it
// stopped; each sample starts at the exact time of its first byte and stops at
// that of the byte after its last, counted from the start of its run or from where
// its format's byte rate took over.
#pragma once

#include <cstdint>

#include "exact_time.h"
#include "platform.h"

// The byte rate of a wave type, or 0 when the type has no whole WAVEFORMATEX.
inline DWORD AvgBytesPerSecOf(const AM_MEDIA_TYPE& type) {
  if (type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return 0;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nAvgBytesPerSec;
}

class TimelineAudit {
 public:
  struct Verdict {
    bool gap;         // the sample does not continue its run, nor start one at 0
    bool misstamped;  // its times are not the exact times of its bytes
  };

  // The next sample, in the order the samples arrived.
  Verdict Check(bool discontinuity, REFERENCE_TIME start, REFERENCE_TIME stop, LONG length,
                DWORD avgBytesPerSec) {
    Verdict verdict{false, false};
    if (discontinuity != (start == 0)) {
      verdict.gap = true;
    } else if (!discontinuity) {
      verdict.gap = !any || start != lastStop;
    }
    if (discontinuity) expected.Restart();
    const REFERENCE_TIME expectedStart = expected.Next();
    verdict.misstamped = avgBytesPerSec == 0 || start != expectedStart ||
                         stop != expected.Add(static_cast<uint64_t>(length), avgBytesPerSec);
    any = true;
    lastStop = stop;
    return verdict;
  }

 private:
  ExactTimeline expected;
  bool any = false;
  REFERENCE_TIME lastStop = 0;
};
