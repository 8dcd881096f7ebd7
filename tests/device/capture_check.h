// The capture tests' Sample Grabber callback: it checks every sample the device
// delivers as it arrives, against the producer's pattern (capture_pattern.h) and
// the rules of a live source's timeline, keeping counts, a line of figures per
// run and the first fault. The test tells it each state change it makes, and
// waits on it for a run's samples.
//
// The rules:
// - Each Run's first sample is a discontinuity, and no other sample is one. Its
//   times are the stream time of its first frame (negative under Wine's graph,
//   which starts its filters ahead); each later sample of the run starts where
//   the one before it stopped, at the run's first start plus the exact time of
//   the bytes before it (bytes x 10^7 / nAvgBytesPerSec, truncated), and stops at
//   that of the byte after its last. Media times are the sample times; every
//   sample is a sync point of the whole buffer.
// - Every frame is silence or the pattern (unless the audio is kept instead,
//   KeepAudio: then a test checks it afterwards). A pattern frame continues the one
//   before it by one index (audio the device passed over would leave the times
//   of what follows it off by as much); after silence, or at a run's start, it is
//   any index past every one seen so far (capture_pattern.h).
// - Nothing arrives once Stop has returned; at most the one sample the device was
//   delivering arrives once Pause has returned. A run may end before its first
//   sample came.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture_pattern.h"
#include "platform.h"
#include "wav_source_push.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

class CaptureCheck : public ISampleGrabberCB {
 public:
  // Samples of `bufferBytes` bytes at `avgBytesPerSec`, in 4-byte pattern frames.
  CaptureCheck(DWORD avgBytesPerSec, LONG bufferBytes);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // From now on the callback keeps the device's thread for `hold` in the sample
  // `sample` of each run, as a slow filter downstream would.
  void HoldInEachRun(long sample, std::chrono::milliseconds hold);
  // From now on the samples' bytes are kept, in frames of `blockAlign` bytes, not
  // checked against the pattern (audio the device converted, which the test
  // checks afterwards): room for `bytes` of them is made now, so that the device's
  // thread allocates nothing; a sample beyond that room is a fault.
  void KeepAudio(uint32_t blockAlign, size_t bytes);
  // What was kept.
  std::vector<BYTE> Audio();
  // The next sample is held for `hold`, whichever it is.
  void HoldNext(std::chrono::milliseconds hold);
  long HoldsBegun();
  // Waits until `count` holds have begun, for at most `bound`.
  bool WaitForHolds(long count, std::chrono::milliseconds bound);
  // Downstream lets go, as a filter that is being stopped does: the hold under way
  // ends at once, and no other begins.
  void LetGo();
  // Told of every sample once it is checked, on the device's thread: when it came
  // (the performance counter, in 100 ns units) and the last pattern frame in it
  // (0 for none).
  using Observer = std::function<void(int64_t arrived, uint32_t lastPattern)>;
  void Observe(Observer observer);
  // The test's state changes: Run is about to be called (`fromPaused` or from
  // Stopped); Pause or Stop has returned.
  void Running(bool fromPaused);
  void Paused();
  void Stopped();
  // Waits until the current run has delivered `samples` samples, one buffer of
  // the pattern among them, for at most `bound`.
  bool WaitForRecording(long samples, std::chrono::milliseconds bound);

  struct Totals {
    long runsBegun = 0;
    long runsSeen = 0;   // discontinuities
    long runsEmpty = 0;  // runs that ended before their first sample
    long samples = 0;
    uint64_t patternFrames = 0;
    uint64_t silentFrames = 0;
    uint64_t keptFrames = 0;  // frames kept unchecked (KeepAudio)
    long jumps = 0;           // forward jumps of the pattern without silence (faults)
    uint64_t jumpedFrames = 0;
    long mostAfterPause = 0;  // samples that arrived after one Pause returned
    long faults = 0;
    std::string firstFault;
  };
  Totals Read();
  // A line per run: when its first sample came, its times and its frames.
  std::vector<std::string> RunLines();
  // The unbroken stretches of the pattern, in order, with when each began to
  // arrive and when the silence after it first came (0 for none yet).
  struct Segment {
    PatternSegment frames;
    int64_t arrived = 0;
    int64_t silenceArrived = 0;
  };
  std::vector<Segment> Segments();
  ULONG References() const { return references_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kStopped, kRunning, kPaused };
  struct Run {
    bool fromPaused = false;
    bool seen = false;  // its first sample came
    Clock::time_point called;
    double firstAfterMs = -1;  // wall time from the Run call to its first sample
    REFERENCE_TIME firstStart = 0;
    REFERENCE_TIME lastStop = 0;
    REFERENCE_TIME previousStop = 0;  // of the run before, if any
    bool hasPrevious = false;
    long samples = 0;
    uint64_t bytes = 0;
    uint64_t patternFrames = 0;
    uint64_t silentFrames = 0;
    uint32_t firstPattern = 0;  // the index its pattern resumed at, 0 for none yet
    uint32_t lastPatternBefore = 0;
    // The longest wall time between two of its samples, and the sample after it.
    Clock::time_point lastArrival;
    double longestGapMs = 0;
    long longestGapBefore = 0;
    // Where its silence and jumps were: "silence 7200 frames from sample 3", ...
    std::string events;
    uint64_t silenceSpan = 0;  // frames of the silence under way
    long silenceFrom = 0;      // the sample it began in
  };
  // Checks a sample that came at `arrived`; how long the callback is to keep the
  // thread after it.
  std::chrono::milliseconds Check(IMediaSample* sample, int64_t arrived);
  // Under lock_.
  void Fault(const std::string& what);
  void CheckTimes(IMediaSample* sample, bool discontinuity);
  void CheckFrames(const BYTE* bytes, LONG length, int64_t arrived);
  void Keep(const BYTE* bytes, LONG length);
  // Notes a silence that has ended (or the run's end) in the run's events.
  void EndSilence(Run* run);

  const DWORD rate_;
  const LONG bufferBytes_;
  bool keep_ = false;
  uint32_t keepBlock_ = 0;
  std::vector<BYTE> kept_;
  std::atomic<ULONG> references_{0};

  std::mutex lock_;
  std::condition_variable arrived_;
  Phase phase_ = Phase::kStopped;
  long holdSample_ = -1;
  std::chrono::milliseconds hold_{0};
  std::chrono::milliseconds holdNext_{0};
  long holdsBegun_ = 0;
  bool letGo_ = false;
  std::condition_variable holds_;  // a hold begins, or downstream lets go
  Observer observer_;
  std::vector<Run> runs_;  // one per Run call
  long current_ = -1;      // the run whose samples are arriving
  long runsSeen_ = 0;
  long samples_ = 0;
  long afterPause_ = 0;
  bool inPauseWindow_ = false;
  Totals totals_;
  PatternFollower follower_;
  uint32_t lastInSample_ = 0;  // the last pattern frame of the sample being checked
  // When each of the follower's segments began to arrive, and its silence after.
  std::vector<Segment> segments_;
  REFERENCE_TIME lastStop_ = 0;
};

// Where the device's counts over a stretch of recording disagree with what its
// grabber saw ("" when they agree): a Stop can meet one buffer on its way, which
// the stopped grabber then refuses unseen, or which the grabber saw and the renderer
// after it refused (not delivered, to the device). The counts are in frames of the
// connected format, each `patternPerFrame` pattern frames of `bufferFrames` a
// buffer. With `feedMaySilence`, the feed's frames may be zeros (a writer of the
// section other than a producer, or audio kept unchecked): only their sum with the
// silence is checked; kept frames count whole, each one frame of the connection.
std::string CountsDisagree(const WavSourceDeviceCounts& counts, const CaptureCheck::Totals& totals,
                           long stops, uint64_t bufferFrames, uint32_t patternPerFrame,
                           bool feedMaySilence);
