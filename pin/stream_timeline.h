// The times of an audio stream, from the bytes delivered in it. A sample starts at
// the exact time of its first byte and stops at the exact time of the byte after
// its last, each truncated to 100 ns units on its own, so that the truncation of
// one sample never carries into the next: the stamps stay within one unit of the
// audio for as long as the stream lasts.
#pragma once

#include "platform.h"

// The time of a byte position: bytes x 10^7 / bytesPerSecond, truncated, for any
// count whose time fits in REFERENCE_TIME. Whole seconds and the rest are timed
// apart, so that no product overflows: the rest is below the rate, a 32-bit
// value, and the rest times 10^7 stays below 2^32 x 10^7. (A 128-bit product would
// do the same, but 32-bit targets have no 128-bit integers.)
inline REFERENCE_TIME ByteTime(ULONGLONG bytes, DWORD bytesPerSecond) {
  constexpr ULONGLONG kUnitsPerSecond = 10000000;
  const ULONGLONG seconds = bytes / bytesPerSecond;
  const ULONGLONG rest = bytes % bytesPerSecond;
  return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond +
                                     rest * kUnitsPerSecond / bytesPerSecond);
}

// The bytes delivered since the timeline began, counted from a time base: the
// time at which the current byte rate took over. A change of rate (a new format)
// starts a new base where the last sample stopped, so times run on across it; a
// format of the same rate times its bytes as the old one did, and the count
// carries on.
class StreamTimeline {
 public:
  // The start of the next sample: where the last one stopped, or 0.
  REFERENCE_TIME Next() const { return next; }
  // The next sample starts at 0.
  void Restart() { RestartAt(0); }
  // The next sample starts at `start` (a live source's stream time when it runs).
  void RestartAt(REFERENCE_TIME start) {
    base = start;
    bytes = 0;
    next = start;
  }
  // Counts a sample of `sampleBytes` at a byte rate other than 0, and returns its
  // stop, which is the next sample's start.
  REFERENCE_TIME Advance(ULONGLONG sampleBytes, DWORD bytesPerSecond) {
    if (bytesPerSecond != rate) {
      base = next;
      bytes = 0;
      rate = bytesPerSecond;
    }
    bytes += sampleBytes;
    next = base + ByteTime(bytes, rate);
    return next;
  }

 private:
  REFERENCE_TIME base = 0;
  ULONGLONG bytes = 0;
  DWORD rate = 0;
  REFERENCE_TIME next = 0;
};
