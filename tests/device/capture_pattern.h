// The audio the capture tests' producer pushes: 16-bit stereo in which each frame
// is a function of its index, never silent and never repeating within a lap of
// the pattern, so that a recorder can tell from any frame alone whether it is
// silence, the pattern (and at which index), or neither. Frame f (1 <= f <
// kPatternFrames) holds f's low 16 bits on the left and, on the right, its next
// 8 bits under a check byte of f: no frame is all zero, and a corrupted, shifted
// or swapped frame fails the check (but for one in 256) or breaks the run of
// indexes. After the last index the pattern goes on from 1 again (a lap is
// about 350 s at 48,000 Hz), so that a producer may push it for hours.
//
// A format of more channels (an even number) holds two or more pattern frames in
// each of its frames; a float format holds each sample as its 16-bit value /
// 32768, which the device converts back exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

// The index after `frame`, across the end of a lap.
inline uint32_t NextPatternFrame(uint32_t frame) {
  return frame + 1 < kPatternFrames ? frame + 1 : 1;
}
// How many frames on from `from` `to` is, within a lap (0 for the same frame).
inline uint32_t PatternDistance(uint32_t from, uint32_t to) {
  constexpr uint32_t kLap = kPatternFrames - 1;
  return ((to - 1) + kLap - (from - 1)) % kLap;
}
// Whether `to` comes after `from`: less than half a lap on.
inline bool PatternFrameAfter(uint32_t from, uint32_t to) {
  const uint32_t d = PatternDistance(from, to);
  return d > 0 && d < kPatternFrames / 2;
}

// One unbroken stretch of a recording's pattern, by index.
struct PatternSegment {
  uint32_t first = 0;
  uint32_t last = 0;
  uint64_t frames = 0;
};

// What one frame of a recording was, by the rules every capture check applies:
// silence; the pattern frame after the one before it; after silence, a break or
// at the start, any frame after every one seen (a resumption); or a fault: a
// frame neither silence nor the pattern, a jump forward or a frame that goes back
// without silence before it, or one that resumes at or before the last one seen.
enum class PatternStep { kSilence, kNext, kResumed, kJump, kBack, kForeign };

// Follows a recording frame by frame, keeping its segments.
class PatternFollower {
 public:
  PatternStep Take(const uint8_t* in) {
    uint32_t frame = 0;
    const FrameKind kind = ReadPatternFrame(in, &frame);
    if (kind != FrameKind::kPattern) {
      continuing_ = false;
      return kind == FrameKind::kSilence ? PatternStep::kSilence : PatternStep::kForeign;
    }
    PatternStep step = PatternStep::kResumed;
    if (continuing_) {
      step = frame == NextPatternFrame(last_)  ? PatternStep::kNext
             : PatternFrameAfter(last_, frame) ? PatternStep::kJump
                                               : PatternStep::kBack;
    } else if (last_ != 0 && !PatternFrameAfter(last_, frame)) {
      step = PatternStep::kBack;
    }
    if (step == PatternStep::kNext) {
      segments_.back().last = frame;
      ++segments_.back().frames;
    } else {
      segments_.push_back({frame, frame, 1});
    }
    last_ = frame;
    continuing_ = true;
    return step;
  }
  // A break in the recording (a new run): the next frame may resume anywhere later.
  void Break() { continuing_ = false; }

  // The last pattern frame seen (0 for none), and whether the frame before was it.
  uint32_t Last() const { return last_; }
  bool Continuing() const { return continuing_; }
  const std::vector<PatternSegment>& Segments() const { return segments_; }

 private:
  uint32_t last_ = 0;
  bool continuing_ = false;
  std::vector<PatternSegment> segments_;
};
