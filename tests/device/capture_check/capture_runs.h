// Where the pushed patterns lie in a recording, and whether the recording holds
// them as it must: each pattern once, in the order they were pushed, as one exact
// contiguous run, with only silence around the runs. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One stretch of the recording that equals one stretch of a pattern.
struct PatternRun {
  size_t pattern = 0;   // index into the patterns
  uint64_t offset = 0;  // its first frame, in the pattern
  uint64_t at = 0;      // its first frame, in the recording
  uint64_t frames = 0;
};

struct CaptureFindings {
  std::vector<PatternRun> runs;
  uint64_t recordingFrames = 0;
  uint64_t leadingSilence = 0;   // frames before the first run
  uint64_t trailingSilence = 0;  // frames after the last run
  std::string fault;             // empty when the recording is as it must be
};

// What a recording must hold beyond the rules above.
struct CaptureRules {
  // Every run begins at its pattern's first frame and ends at its last: the
  // recording was running before each pattern began and after it ended.
  bool whole = false;
};

// The recording and the patterns are audio of one format, `blockAlign` bytes a
// frame of 16-bit samples (a frame of zeros is silence) at `sampleRate` (for the
// times in the messages). Every run but the last must reach its pattern's end;
// the last must reach the pattern's end or the recording's.
CaptureFindings FindRuns(const std::vector<uint8_t>& recording,
                         const std::vector<std::vector<uint8_t>>& patterns, uint32_t blockAlign,
                         uint32_t sampleRate, const CaptureRules& rules);
