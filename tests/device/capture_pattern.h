// The audio the capture tests' producer pushes: 16-bit stereo in which each frame
// is a function of its index, never silent and never repeating within a run of
// the producer, so that a recorder can tell from any frame alone whether it is
// silence, the pattern (and at which index), or neither. Frame f (1 <= f <
// kPatternFrames) holds f's low 16 bits on the left and, on the right, its next
// 8 bits under a check byte of f: no frame is all zero, and a corrupted, shifted
// or swapped frame fails the check (but for one in 256) or breaks the run of
// indexes.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr uint32_t kPatternFrames = 1u << 24;
inline constexpr uint32_t kPatternFrameBytes = 4;

inline uint8_t PatternCheck(uint32_t frame) {
  return static_cast<uint8_t>((frame * 2654435761u) >> 24);
}

// Frame `frame` of the pattern, at `out` (4 bytes, little-endian samples).
inline void WritePatternFrame(uint32_t frame, uint8_t* out) {
  const uint16_t left = static_cast<uint16_t>(frame);
  const uint16_t right = static_cast<uint16_t>(((frame >> 16) & 0xFF) | (PatternCheck(frame) << 8));
  out[0] = static_cast<uint8_t>(left);
  out[1] = static_cast<uint8_t>(left >> 8);
  out[2] = static_cast<uint8_t>(right);
  out[3] = static_cast<uint8_t>(right >> 8);
}

enum class FrameKind { kSilence, kPattern, kForeign };

// What the frame at `in` is; for the pattern, its index goes to `frame`.
inline FrameKind ReadPatternFrame(const uint8_t* in, uint32_t* frame) {
  static const uint8_t kZero[kPatternFrameBytes] = {};
  if (std::memcmp(in, kZero, kPatternFrameBytes) == 0) return FrameKind::kSilence;
  const uint32_t index = in[0] | (in[1] << 8) | (static_cast<uint32_t>(in[2]) << 16);
  if (index == 0 || in[3] != PatternCheck(index)) return FrameKind::kForeign;
  *frame = index;
  return FrameKind::kPattern;
}
