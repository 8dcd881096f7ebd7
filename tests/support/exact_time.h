// The times a stream of audio must be stamped with, worked out without the
// filter's arithmetic: the exact time of a byte position, by schoolbook division
// of the full 96-bit product on 32-bit limbs (which every target has), and the
// timeline that a sample starts at the exact time of its first byte and stops at
// that of the byte after its last, counted from where the current byte rate took
// over.
#pragma once

#include <cstdint>

#include "platform.h"

// bytes x 10^7 / bytesPerSecond, truncated, for any 64-bit count whose time fits
// in 63 bits.
inline REFERENCE_TIME ExactByteTime(uint64_t bytes, uint32_t bytesPerSecond) {
  constexpr uint64_t kUnits = 10000000;
  // The product as four limbs, the least significant first.
  const uint64_t low = (bytes & 0xFFFFFFFFu) * kUnits;
  const uint64_t high = (bytes >> 32) * kUnits;
  const uint64_t middle = (low >> 32) + (high & 0xFFFFFFFFu);
  const uint64_t top = (middle >> 32) + (high >> 32);
  const uint32_t limbs[4] = {static_cast<uint32_t>(low), static_cast<uint32_t>(middle),
                             static_cast<uint32_t>(top), static_cast<uint32_t>(top >> 32)};
  uint64_t quotient = 0;
  uint64_t rest = 0;
  for (int i = 3; i >= 0; --i) {
    const uint64_t part = (rest << 32) | limbs[i];
    quotient = (quotient << 32) | (part / bytesPerSecond);
    rest = part % bytesPerSecond;
  }
  return static_cast<REFERENCE_TIME>(quotient);
}

// The expected times of one run of samples.
class ExactTimeline {
 public:
  // The start the next sample must have.
  REFERENCE_TIME Next() const { return next; }
  // A stop: the next sample starts at 0.
  void Restart() {
    base = 0;
    counted = 0;
    next = 0;
  }
  // The stop a sample of `bytes` at `bytesPerSecond` must have; a new rate takes
  // over where the last sample stopped.
  REFERENCE_TIME Add(uint64_t bytes, uint32_t bytesPerSecond) {
    if (bytesPerSecond != rate) {
      base = next;
      counted = 0;
      rate = bytesPerSecond;
    }
    counted += bytes;
    next = base + ExactByteTime(counted, rate);
    return next;
  }

 private:
  REFERENCE_TIME base = 0;
  uint64_t counted = 0;
  uint32_t rate = 0;
  REFERENCE_TIME next = 0;
};
