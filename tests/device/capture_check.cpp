/*
 * Judges a recorded stream sample by sample inside a sample grabber's callback, and keeps what a
 * test waits on or reports. The test announces its state changes with Running, Paused and Stopped.
 * SampleCB hands each sample to Check, which ties it to a run and compares its times and then its
 * bytes; SampleCB may then block the streaming thread for a hold the test asked for. The two
 * threads share their state under lock_, which Check takes and its helpers rely on. Read, Segments
 * and RunLines give the findings, and CountsDisagree sets the totals against the device's own
 * counters.
 */
#include "capture_check.h"

#include <cstdio>

#include "exact_time.h"
#include "feed/feed_clock.h"

namespace {

std::string Times(REFERENCE_TIME start, REFERENCE_TIME stop) {
  // Two 64-bit values take at most 20 characters each, so with the two dots 42 characters fit.
  char text[64];
  std::snprintf(text, sizeof text, "%lld..%lld", static_cast<long long>(start),
                static_cast<long long>(stop));
  return text;
}

}  // namespace

CaptureCheck::CaptureCheck(DWORD avgBytesPerSec, LONG bufferBytes)
    : rate_(avgBytesPerSec), bufferBytes_(bufferBytes) {}

STDMETHODIMP CaptureCheck::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CaptureCheck::AddRef() { return ++references_; }

// Reaching zero deletes nothing: whoever made the object must keep it alive until the grabber no
// longer uses it.
STDMETHODIMP_(ULONG) CaptureCheck::Release() { return --references_; }

// The sample is counted from 0 within each run, so 0 holds a run's first sample. A hold of zero
// means none.
void CaptureCheck::HoldInEachRun(long sample, std::chrono::milliseconds hold) {
  std::lock_guard<std::mutex> guard(lock_);
  holdSample_ = sample;
  hold_ = hold;
}

// From here on samples are stored by Keep instead of going through CheckFrames, so they add
// nothing to the pattern or silence counts. The room is reserved now because Keep refuses to grow
// the vector during the callback. The block size is a divisor there and must not be 0.
void CaptureCheck::KeepAudio(uint32_t blockAlign, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  keep_ = true;
  keepBlock_ = blockAlign;
  kept_.reserve(bytes);
}

std::vector<BYTE> CaptureCheck::Audio() {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_;
}

// Good for one sample only: Check clears it when the next sample takes it, and it goes before the
// hold set by HoldInEachRun.
void CaptureCheck::HoldNext(std::chrono::milliseconds hold) {
  std::lock_guard<std::mutex> guard(lock_);
  holdNext_ = hold;
}

long CaptureCheck::HoldsBegun() {
  std::lock_guard<std::mutex> guard(lock_);
  return holdsBegun_;
}

// The count is the total of holds since the object was made, not since this call. False means the
// bound passed first.
bool CaptureCheck::WaitForHolds(long count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(lock_);
  return holds_.wait_for(hold, bound, [&] { return holdsBegun_ >= count; });
}

// The flag stays set, so this ends a hold under way and also makes SampleCB skip the later ones.
void CaptureCheck::LetGo() {
  std::lock_guard<std::mutex> hold(lock_);
  letGo_ = true;
  holds_.notify_all();
}

// The observer is called from Check on the streaming thread with lock_ held, so it must not call
// back into the methods here that take the lock: the mutex is not recursive.
void CaptureCheck::Observe(Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

// Call this before the graph is told to run: a first sample that arrives earlier finds no run
// waiting for it and is a fault. The pause window is left open on purpose, since a sample under
// way at Pause may still arrive before the new run's first.
void CaptureCheck::Running(bool fromPaused) {
  std::lock_guard<std::mutex> hold(lock_);
  Run run;
  run.fromPaused = fromPaused;
  run.called = Clock::now();
  runs_.push_back(run);
  ++totals_.runsBegun;
  phase_ = Phase::kRunning;
}

void CaptureCheck::Paused() {
  std::lock_guard<std::mutex> hold(lock_);
  phase_ = Phase::kPaused;
  inPauseWindow_ = true;
  afterPause_ = 0;
}

// Call this only once Stop has returned, because Check faults whatever sample arrives in this
// phase.
void CaptureCheck::Stopped() {
  std::lock_guard<std::mutex> hold(lock_);
  phase_ = Phase::kStopped;
  inPauseWindow_ = false;
}

// Waits on the latest run alone, so samples of earlier runs do not count. False means the bound
// passed first.
bool CaptureCheck::WaitForRecording(long samples, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(lock_);
  return arrived_.wait_for(hold, bound, [&] {
    if (runs_.empty() || !runs_.back().seen) return false;
    const Run& run = runs_.back();
    // The sample count alone could be met by silence, so at least one buffer's worth of pattern
    // frames must have come too.
    return run.samples >= samples &&
           run.patternFrames >= static_cast<uint64_t>(bufferBytes_) / kPatternFrameBytes;
  });
}

// Needs lock_ held. Only the first fault is described, as later ones often follow from it; the
// rest are just counted. The sample number is counted from 0, since samples_ goes up after the
// checks, while the run number is how many runs have shown a first sample so far.
void CaptureCheck::Fault(const std::string& what) {
  if (totals_.faults++ > 0) return;
  char where[64];
  std::snprintf(where, sizeof where, "sample %ld (in run %ld): ", samples_, runsSeen_);
  totals_.firstFault = where + what;
}

STDMETHODIMP CaptureCheck::SampleCB(double, IMediaSample* sample) {
  // Read before the lock is taken, so that waiting for another thread does not make the sample
  // look late.
  const int64_t arrived = feed::CounterTime();
  const std::chrono::milliseconds hold = Check(sample, arrived);
  if (hold.count() == 0) return S_OK;
  // The stimulus: the device's thread is kept here, in the downstream call, until
  // the hold is over or downstream lets go.
  std::unique_lock<std::mutex> guard(lock_);
  // The lock was free between Check and here, so LetGo may have come in between; such a hold is
  // not counted as begun.
  if (letGo_) return S_OK;
  ++holdsBegun_;
  holds_.notify_all();
  // The wait gives up lock_, so the test can go on calling the other methods while the streaming
  // thread is held.
  holds_.wait_for(guard, hold, [&] { return letGo_; });
  return S_OK;
}

// Returns how long SampleCB is to hold the thread, zero for not at all. It does not wait itself,
// since lock_ is held throughout.
std::chrono::milliseconds CaptureCheck::Check(IMediaSample* sample, int64_t arrived) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool discontinuity = sample->IsDiscontinuity() == S_OK;
  if (phase_ == Phase::kStopped) Fault("arrived after Stop returned");
  // The highest count over all pauses is kept: if one pause lets 2 samples through and another 1,
  // it stays 2.
  if (inPauseWindow_ && !discontinuity && ++afterPause_ > totals_.mostAfterPause) {
    totals_.mostAfterPause = afterPause_;
  }
  if (discontinuity) {
    // A run's first sample ends the window of the one still under way at Pause.
    inPauseWindow_ = false;
    // Each Run may bring one discontinuity, on its first sample. Runs that ended before a sample
    // came are passed over: with two runs begun and neither seen, the sample goes to the second
    // and the first stays unseen.
    if (phase_ != Phase::kRunning || runs_.empty() || runs_.back().seen) {
      Fault("is a discontinuity but not the first sample of the latest Run");
    } else {
      // Silence still open belongs to the run before, so it is closed before current_ moves on.
      if (current_ >= 0) EndSilence(&runs_[static_cast<size_t>(current_)]);
      const bool hasPrevious = current_ >= 0;
      current_ = static_cast<long>(runs_.size()) - 1;
      Run& run = runs_.back();
      run.seen = true;
      run.firstAfterMs =
          std::chrono::duration<double, std::milli>(Clock::now() - run.called).count();
      if (hasPrevious) {
        run.hasPrevious = true;
        // Must be taken before CheckTimes puts this sample's own stop into lastStop_.
        run.previousStop = lastStop_;
      }
      // Read before CheckFrames feeds this sample to the follower; RunLines measures from it how
      // much audio passed between the runs.
      run.lastPatternBefore = follower_.Last();
      ++runsSeen_;
    }
    follower_.Break();
  } else if (current_ < 0) {
    Fault("is the first sample but no discontinuity");
  } else if (phase_ == Phase::kRunning && !runs_.back().seen && !inPauseWindow_) {
    Fault("is the first sample of a Run but no discontinuity");
  }
  // Comes before the bytes are looked at, because it counts the sample into its run and
  // CheckFrames uses run->samples - 1 as this sample's number.
  CheckTimes(sample, discontinuity);
  BYTE* bytes = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (sample->GetPointer(&bytes) != S_OK || bytes == nullptr) {
    Fault("has no bytes");
  } else if (length != bufferBytes_) {
    Fault("holds " + std::to_string(length) + " bytes, not the buffer's " +
          std::to_string(bufferBytes_));
  } else if (keep_) {
    Keep(bytes, length);
  } else {
    CheckFrames(bytes, length, arrived);
  }
  ++samples_;
  ++totals_.samples;
  arrived_.notify_all();
  if (observer_) observer_(arrived, lastInSample_);
  if (holdNext_.count() > 0) {
    const std::chrono::milliseconds next = holdNext_;
    holdNext_ = std::chrono::milliseconds(0);
    return next;
  }
  // CheckTimes has already counted this sample, hence the + 1: holdSample_ 0 matches when the
  // run's count is 1.
  const bool holding = current_ >= 0 && !inPauseWindow_ &&
                       runs_[static_cast<size_t>(current_)].samples == holdSample_ + 1;
  return holding ? hold_ : std::chrono::milliseconds(0);
}

void CaptureCheck::CheckTimes(IMediaSample* sample, bool discontinuity) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  REFERENCE_TIME mediaStart = 0;
  REFERENCE_TIME mediaStop = 0;
  if (sample->GetTime(&start, &stop) != S_OK) {
    Fault("has no start and stop times");
    return;
  }
  if (sample->GetMediaTime(&mediaStart, &mediaStop) != S_OK || mediaStart != start ||
      mediaStop != stop) {
    Fault("has media times " + Times(mediaStart, mediaStop) + " other than its times " +
          Times(start, stop));
  }
  if (sample->IsSyncPoint() != S_OK) Fault("is no sync point");
  if (sample->IsPreroll() == S_OK) Fault("is preroll");
  if (current_ < 0) return;
  Run& run = runs_[static_cast<size_t>(current_)];
  // A discontinuity sets a new origin: its own start is accepted, and the bytes are counted from
  // there.
  if (discontinuity) {
    run.firstStart = start;
    run.bytes = 0;
  } else if (start != lastStop_) {
    Fault("starts at " + std::to_string(start) + ", not where the one before stopped (" +
          std::to_string(lastStop_) + ")");
  }
  const LONG length = sample->GetActualDataLength();
  // Computed from all bytes since the run's first start, not by adding up durations, so rounding
  // cannot build up. At 176400 bytes a second and 1764 bytes a sample, the second sample must run
  // from firstStart + 100000 to firstStart + 200000.
  const REFERENCE_TIME expectedStart = run.firstStart + ExactByteTime(run.bytes, rate_);
  run.bytes += static_cast<uint64_t>(length);
  const REFERENCE_TIME expectedStop = run.firstStart + ExactByteTime(run.bytes, rate_);
  if (start != expectedStart || stop != expectedStop) {
    Fault("is stamped " + Times(start, stop) + ", not with the exact times of its bytes " +
          Times(expectedStart, expectedStop));
  }
  lastStop_ = stop;
  run.lastStop = stop;
  const Clock::time_point now = Clock::now();
  // A run's first sample has no earlier arrival in that run to measure from. The number stored is
  // this sample's, counted from 0, as run.samples goes up only below.
  if (!discontinuity) {
    const double gap = std::chrono::duration<double, std::milli>(now - run.lastArrival).count();
    if (gap > run.longestGapMs) {
      run.longestGapMs = gap;
      run.longestGapBefore = run.samples;
    }
  }
  run.lastArrival = now;
  ++run.samples;
}

void CaptureCheck::CheckFrames(const BYTE* bytes, LONG length, int64_t arrived) {
  Run* run = current_ >= 0 ? &runs_[static_cast<size_t>(current_)] : nullptr;
  lastInSample_ = 0;
  for (LONG at = 0; at + static_cast<LONG>(kPatternFrameBytes) <= length;
       at += kPatternFrameBytes) {
    // Both are read before Take, which moves the follower on to this frame.
    const uint32_t before = follower_.Last();
    const bool continuing = follower_.Continuing();
    const PatternStep step = follower_.Take(bytes + at);
    if (step == PatternStep::kForeign) {
      Fault("holds a frame at byte " + std::to_string(at) + " that is neither silence nor the " +
            "pattern");
      // A foreign frame counts as neither silence nor pattern, and does not end a span of silence.
      continue;
    }
    if (step == PatternStep::kSilence) {
      ++totals_.silentFrames;
      if (run != nullptr) {
        ++run->silentFrames;
        // Only the first frame of a span notes the sample it began in; the span may run on through
        // later samples.
        if (run->silenceSpan++ == 0) run->silenceFrom = run->samples - 1;
      }
      // The first silence after a segment sets its time; 0 stands for none yet.
      if (continuing && segments_.back().silenceArrived == 0) {
        segments_.back().silenceArrived = arrived;
      }
      continue;
    }
    const uint32_t frame = follower_.Last();
    // One entry for each break in the sequence, in step with the follower's own segments:
    // Segments() joins the two lists by index and fills in the empty frames part.
    if (step != PatternStep::kNext) segments_.push_back({{}, arrived, 0});
    if (run != nullptr) EndSilence(run);
    if (step == PatternStep::kJump || (step == PatternStep::kBack && continuing)) {
      Fault("holds pattern frame " + std::to_string(frame) + " right after frame " +
            std::to_string(before) + " (the times run on as if it were the next)");
      if (step == PatternStep::kJump) {
        ++totals_.jumps;
        // The distance includes the frame landed on: going from 100 to 105 is a distance of 5 and
        // jumps over 4 frames.
        const uint32_t over = PatternDistance(before, frame) - 1;
        totals_.jumpedFrames += over;
        if (run != nullptr) {
          run->events += "; a jump over " + std::to_string(over) + " frames in sample " +
                         std::to_string(run->samples - 1);
        }
      }
    } else if (step == PatternStep::kBack) {
      Fault("resumes the pattern at frame " + std::to_string(frame) + ", not past frame " +
            std::to_string(before));
    }
    if (run != nullptr) {
      if (run->firstPattern == 0) run->firstPattern = frame;
      ++run->patternFrames;
    }
    ++totals_.patternFrames;
    lastInSample_ = frame;
  }
}

void CaptureCheck::Keep(const BYTE* bytes, LONG length) {
  // A sample that does not fit is dropped whole, so the vector never reallocates on the streaming
  // thread.
  if (kept_.size() + static_cast<size_t>(length) > kept_.capacity()) {
    Fault("outgrew the room made for the audio kept");
    return;
  }
  kept_.insert(kept_.end(), bytes, bytes + length);
  totals_.keptFrames += static_cast<uint64_t>(length) / keepBlock_;
}

// Turns the open span into a piece of the run's report and resets it; does nothing if no silence
// is open. Called when the pattern comes back, when the next run begins and when the report is
// made.
void CaptureCheck::EndSilence(Run* run) {
  if (run->silenceSpan == 0) return;
  run->events += "; silence of " + std::to_string(run->silenceSpan) + " frames from sample " +
                 std::to_string(run->silenceFrom);
  run->silenceSpan = 0;
}

CaptureCheck::Totals CaptureCheck::Read() {
  std::lock_guard<std::mutex> hold(lock_);
  Totals totals = totals_;
  totals.runsSeen = runsSeen_;
  // A run that has just begun and still waits for its first sample counts as empty too.
  totals.runsEmpty = static_cast<long>(runs_.size()) - runsSeen_;
  return totals;
}

std::vector<CaptureCheck::Segment> CaptureCheck::Segments() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Segment> segments = segments_;
  const std::vector<PatternSegment>& frames = follower_.Segments();
  for (size_t i = 0; i < segments.size() && i < frames.size(); ++i) segments[i].frames = frames[i];
  return segments;
}

// Closes any open silence and so changes the runs: called in the middle of a silence, it splits
// that silence into two entries. It is best called once the runs are over.
std::vector<std::string> CaptureCheck::RunLines() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> lines;
  const double framesPerMs = static_cast<double>(rate_ / kPatternFrameBytes) / 1000.0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    EndSilence(&run);
    char text[256];
    if (!run.seen) {
      std::snprintf(text, sizeof text, "run %zu (from %s): ended before its first sample", i + 1,
                    run.fromPaused ? "Paused" : "Stopped");
      lines.push_back(text);
      continue;
    }
    std::snprintf(text, sizeof text,
                  "run %zu (from %s): first sample %.1f ms after Run; times %.4f..%.4f s; %ld "
                  "samples, %llu pattern frames, %llu silent",
                  i + 1, run.fromPaused ? "Paused" : "Stopped", run.firstAfterMs,
                  static_cast<double>(run.firstStart) / 1e7,
                  static_cast<double>(run.lastStop) / 1e7, run.samples,
                  static_cast<unsigned long long>(run.patternFrames),
                  static_cast<unsigned long long>(run.silentFrames));
    std::string line = text;
    std::snprintf(text, sizeof text, "; at most %.1f ms between samples (before sample %ld)",
                  run.longestGapMs, run.longestGapBefore);
    line += text;
    // Given only for runs resumed from Paused, where stream time carries on. Times are in 100 ns
    // units, so a difference of 25000 prints as +2.5 ms.
    if (run.hasPrevious && run.fromPaused) {
      std::snprintf(text, sizeof text, "; began %+.1f ms after the run before stopped",
                    static_cast<double>(run.firstStart - run.previousStop) / 1e4);
      line += text;
    }
    // Zero means no pattern frame was seen on that side. One is taken off because the very next
    // frame would be no gap: at 48 frames a millisecond, a distance of 481 gives 10.0 ms.
    if (run.firstPattern != 0 && run.lastPatternBefore != 0) {
      std::snprintf(
          text, sizeof text, "; its audio resumed %.1f ms past the last seen",
          (static_cast<double>(PatternDistance(run.lastPatternBefore, run.firstPattern)) - 1) /
              framesPerMs);
      line += text;
    }
    // Each event already starts with its own "; ", so they are simply appended.
    lines.push_back(line + run.events);
  }
  return lines;
}

// Returns the first disagreement found, or an empty string if the counts agree. The pattern and
// silence totals are in pattern frames, patternPerFrame of them to one device frame, so it must
// not be 0; keptFrames is already in whole blocks.
std::string CountsDisagree(const WavSourceDeviceCounts& counts, const CaptureCheck::Totals& totals,
                           long stops, uint64_t bufferFrames, uint32_t patternPerFrame,
                           bool feedMaySilence) {
  const uint64_t samples = static_cast<uint64_t>(totals.samples);
  const uint64_t slack = static_cast<uint64_t>(stops);
  const uint64_t pattern = totals.patternFrames / patternPerFrame + totals.keptFrames;
  const uint64_t silent = totals.silentFrames / patternPerFrame;
  const uint64_t quiet = counts.framesSilent + counts.framesInserted;
  // Each stop may leave a buffer on either side: delivered and never seen (the grabber
  // stopped first), or seen and not delivered (seen by the grabber's callback, then
  // refused by the renderer it hands the sample on to, which the device does not
  // count as delivered).
  const auto within = [&](uint64_t value, uint64_t expected, uint64_t extra) {
    // The extra is added on both sides instead of being subtracted, as unsigned values would wrap:
    // for a value of 0, 1 expected and 2 extra, 1 - 2 would become a huge number and fail.
    return value + extra >= expected && value <= expected + extra;
  };
  char text[256];
  // If the feed's own audio may hold silence, the frames seen cannot be split by source, so only
  // the sums are compared: 100 feed frames with 10 silent ones among them are seen as 90 and 10.
  // Otherwise pattern and silence must each match, within one buffer of frames for each stop.
  if (!within(counts.buffersDelivered, samples, slack)) {
    std::snprintf(text, sizeof text, "%llu buffers delivered, %llu seen",
                  static_cast<unsigned long long>(counts.buffersDelivered),
                  static_cast<unsigned long long>(samples));
  } else if (feedMaySilence &&
             !within(counts.framesDelivered + quiet, pattern + silent, slack * bufferFrames)) {
    std::snprintf(text, sizeof text, "%llu frames of the feed and %llu silent delivered, %llu seen",
                  static_cast<unsigned long long>(counts.framesDelivered),
                  static_cast<unsigned long long>(quiet),
                  static_cast<unsigned long long>(pattern + silent));
  } else if (!feedMaySilence && (!within(counts.framesDelivered, pattern, slack * bufferFrames) ||
                                 !within(quiet, silent, slack * bufferFrames))) {
    std::snprintf(text, sizeof text,
                  "%llu frames of the feed delivered, %llu seen; %llu silent (and inserted), %llu "
                  "seen",
                  static_cast<unsigned long long>(counts.framesDelivered),
                  static_cast<unsigned long long>(pattern), static_cast<unsigned long long>(quiet),
                  static_cast<unsigned long long>(silent));
  } else {
    return "";
  }
  return text;
}
