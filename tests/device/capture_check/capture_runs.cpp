/*
 * Matches a recording against pushed patterns by exact byte comparison of whole frames, and words
 * the first fault it meets. A cursor moves through the recording: it skips silence, takes the
 * longest stretch found at any offset of any pattern, then jumps past it. The number of runs
 * accepted so far is also the index of the pattern due next, so order, repeats and gaps are judged
 * from that one count. Once the cursor stops without a fault, the remaining checks look for
 * patterns that never came and for a cut-off end.
 */
#include "capture_runs.h"

#include <cstdio>
#include <cstring>

namespace {

// A view of audio as frames; it keeps a pointer and copies nothing, so the vector must outlive it
// unchanged. Bytes after the last whole frame are not counted. Callers of at() and Silent() must
// keep the index below count().
class Frames {
 public:
  Frames(const std::vector<uint8_t>& bytes, uint32_t blockAlign)
      : bytes_(bytes.data()), block_(blockAlign), count_(bytes.size() / blockAlign) {}
  uint64_t count() const { return count_; }
  const uint8_t* at(uint64_t i) const { return bytes_ + i * block_; }
  bool Silent(uint64_t i) const {
    for (uint32_t b = 0; b < block_; ++b) {
      if (at(i)[b] != 0) return false;
    }
    return true;
  }
  // The silent frames from i on.
  uint64_t SilenceFrom(uint64_t i) const {
    // The bound is tested first, so starting at count() is allowed and gives 0.
    uint64_t n = 0;
    while (i + n < count_ && Silent(i + n)) ++n;
    return n;
  }
  // "(12, -340)": the frame's 16-bit samples.
  std::string Text(uint64_t i) const {
    std::string s = "(";
    for (uint32_t b = 0; b + 1 < block_; b += 2) {
      // Low byte first: bytes 0xAC 0xFE make 0xFEAC, which is -340 as a signed 16-bit value.
      const int16_t v = static_cast<int16_t>(at(i)[b] | (at(i)[b + 1] << 8));
      if (b != 0) s += ", ";
      s += std::to_string(v);
    }
    return s + ")";
  }

 private:
  const uint8_t* bytes_;
  uint32_t block_;
  uint64_t count_;
};

// The length of the run of equal frames from recording frame `at` and pattern frame `offset`.
uint64_t RunLength(const Frames& rec, uint64_t at, const Frames& pat, uint64_t offset,
                   uint32_t block) {
  uint64_t n = 0;
  // Both bounds come before the comparison, so a run stops at the end of whichever side is
  // shorter.
  while (at + n < rec.count() && offset + n < pat.count() &&
         std::memcmp(rec.at(at + n), pat.at(offset + n), block) == 0) {
    ++n;
  }
  return n;
}

// The longest run that begins at recording frame `at`, in any pattern; ties go to
// the pattern expected next, then to the latest offset (a periodic pattern, such
// as a tone, matches at every period: the latest is where the run ends with the
// pattern's own end). False when the frame is in no pattern.
bool LongestRun(const Frames& rec, uint64_t at, const std::vector<Frames>& pats, size_t expected,
                uint32_t block, PatternRun* best) {
  bool found = false;
  for (size_t p = 0; p < pats.size(); ++p) {
    for (uint64_t o = 0; o < pats[p].count(); ++o) {
      // This filters out offsets whose first frame differs. What passes has a length of at least
      // 1, so the caller's cursor moves on with every run.
      if (std::memcmp(rec.at(at), pats[p].at(o), block) != 0) continue;
      const uint64_t n = RunLength(rec, at, pats[p], o, block);
      // With period 48 in a 480-frame pattern and 96 recorded frames, offsets 0, 48 and so on up
      // to 384 all give 96. Each tie replaces the one before, so 384 wins and the run ends at 480.
      // A tie from another pattern can't displace the expected one.
      const bool better = !found || n > best->frames ||
                          (n == best->frames && (p == expected || best->pattern != expected));
      if (better) {
        *best = PatternRun{p, o, at, n};
        found = true;
      }
    }
  }
  return found;
}

// Arguments pass through C varargs, so each must match its format exactly and strings go in as
// c_str(). Text beyond 511 characters is cut.
template <typename... Args>
std::string Say(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

CaptureFindings FindRuns(const std::vector<uint8_t>& recording,
                         const std::vector<std::vector<uint8_t>>& patterns, uint32_t blockAlign,
                         uint32_t sampleRate, const CaptureRules& rules) {
  const Frames rec(recording, blockAlign);
  std::vector<Frames> pats;
  for (const auto& p : patterns) pats.emplace_back(p, blockAlign);
  auto ms = [sampleRate](uint64_t frames) { return 1000.0 * frames / sampleRate; };
  auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };

  CaptureFindings f;
  f.recordingFrames = rec.count();
  f.leadingSilence = rec.SilenceFrom(0);
  uint64_t pos = f.leadingSilence;
  // A wholly silent or empty recording never enters this loop and is reported after it.
  while (pos < rec.count()) {
    const uint64_t silence = rec.SilenceFrom(pos);
    if (pos + silence == rec.count()) {
      f.trailingSilence = silence;
      break;
    }
    // Silence here follows a run that ended with its pattern: the next one begins after it.
    pos += silence;
    // Only a run of the expected pattern is ever stored, so runs[k] belongs to pattern k. After
    // the last pattern this equals pats.size(), and any further match counts as a repeat.
    const size_t expected = f.runs.size();
    PatternRun run;
    if (!LongestRun(rec, pos, pats, expected, blockAlign, &run)) {
      f.fault = Say("recording frame %llu (%.1f ms) %s is in no pattern", ull(pos), ms(pos),
                    rec.Text(pos).c_str());
      break;
    }
    if (run.pattern > expected) {
      f.fault = Say("pattern %zu at recording frame %llu (%.1f ms), where pattern %zu was due",
                    run.pattern + 1, ull(pos), ms(pos), expected + 1);
      break;
    }
    if (run.pattern < expected) {
      // Pattern p again: its audio between the runs was lost (or some repeated).
      const PatternRun& first = f.runs[run.pattern];
      const long long gap =
          static_cast<long long>(run.offset) - static_cast<long long>(first.offset + first.frames);
      const uint64_t size = static_cast<uint64_t>(gap < 0 ? -gap : gap);
      f.fault =
          Say("pattern %zu again at recording frame %llu (%.1f ms), from its frame %llu: "
              "%llu of its frames (%.1f ms) %s between its runs",
              run.pattern + 1, ull(pos), ms(pos), ull(run.offset), ull(size), ms(size),
              gap < 0 ? "repeated" : "missing");
      break;
    }
    // Stored before the checks below, so the caller can still list a run that is then faulted.
    f.runs.push_back(run);
    const Frames& pat = pats[run.pattern];
    if (rules.whole && run.offset != 0) {
      f.fault =
          Say("the first %llu frames (%.1f ms) of pattern %zu are missing: its run begins "
              "at its frame %llu",
              ull(run.offset), ms(run.offset), run.pattern + 1, ull(run.offset));
      break;
    }
    pos += run.frames;
    const uint64_t end = run.offset + run.frames;
    // Reaching the recording's end inside a pattern is accepted here; with the whole rule, the
    // check after the loop rejects it.
    if (end == pat.count() || pos == rec.count()) continue;
    // The run broke inside its pattern: say how, and where the audio goes on.
    const uint64_t gap = rec.SilenceFrom(pos);
    std::string then;
    PatternRun next;
    // This second search only feeds the message, and its result isn't stored as a run. If the run
    // broke at pattern frame 1000 and the audio goes on from 1480, the skip is 480 frames, or 10
    // ms at 48000 Hz.
    if (pos + gap < rec.count() &&
        LongestRun(rec, pos + gap, pats, run.pattern, blockAlign, &next)) {
      const long long skip = static_cast<long long>(next.offset) - static_cast<long long>(end);
      then =
          Say("; then pattern %zu from its frame %llu (%lld frames, %.1f ms, on from where it "
              "broke)",
              next.pattern + 1, ull(next.offset), skip, 1000.0 * skip / sampleRate);
    }
    // No silence at the break means the recording holds a non-zero frame that differs from the
    // pattern's. Frame `end` exists in the pattern, since a finished pattern has already continued
    // the loop.
    if (gap == 0) {
      f.fault =
          Say("wrong bytes at recording frame %llu (%.1f ms): %s, where pattern %zu has %s "
              "(its frame %llu)%s",
              ull(pos), ms(pos), rec.Text(pos).c_str(), run.pattern + 1, pat.Text(end).c_str(),
              ull(end), then.c_str());
    } else if (pos + gap == rec.count()) {
      f.fault =
          Say("the recording falls silent at frame %llu (%.1f ms), at frame %llu of %llu of "
              "pattern %zu",
              ull(pos), ms(pos), ull(end), ull(pat.count()), run.pattern + 1);
    } else {
      f.fault =
          Say("an inner silence of %llu frames (%.1f ms) at recording frame %llu (%.1f ms), "
              "at frame %llu of pattern %zu%s",
              ull(gap), ms(gap), ull(pos), ms(pos), ull(end), run.pattern + 1, then.c_str());
    }
    break;
  }
  if (!f.fault.empty()) return f;
  if (f.runs.empty()) {
    f.fault = "the recording is silent";
  } else if (f.runs.size() < pats.size()) {
    // Runs cover the patterns from the first without holes, so the one after the last run is the
    // first missing.
    f.fault = Say("pattern %zu is missing", f.runs.size() + 1);
  } else if (rules.whole && f.runs.back().offset + f.runs.back().frames != pats.back().count()) {
    const PatternRun& last = f.runs.back();
    const uint64_t end = last.offset + last.frames;
    f.fault = Say(
        "the last %llu frames (%.1f ms) of pattern %zu are missing: the recording ends "
        "at its frame %llu",
        ull(pats.back().count() - end), ms(pats.back().count() - end), last.pattern + 1, ull(end));
  }
  return f;
}
