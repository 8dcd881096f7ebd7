// When the capture device delivers a buffer, and what goes in it. The device's
// thread asks after every wake; the answers depend only on the stream time, the
// feed's queued audio and whether more of it may come, so the rules are tested
// against a made-up clock.
//
// The rules:
// - A buffer goes out as soon as the feed's audio fills it, but not more than one
//   buffer ahead of the clock.
// - A buffer whose end is past on the clock by the slack goes out with the audio
//   there is and silence after it: the slack is 0 without a live feed, and while
//   one is live the latency target less a buffer, at least half the target, so
//   that a feed's ordinary lateness inserts nothing.
// - Audio queued beyond the target plus one buffer is dropped, oldest first; when
//   the timeline lags the clock (downstream held the thread) the audio of the lag
//   is kept too, and goes out at once. The clock is taken as of when the feed's
//   audio was counted.
// - The first buffer after each run is a discontinuity; the others follow each
//   other to the 100 ns unit, timed from their byte counts. A run after a pause
//   never starts before the last buffer stopped.
#pragma once

#include <cstdint>

#include "pin/stream_timeline.h"

struct CaptureInput {
  REFERENCE_TIME now;     // stream time by the graph's clock
  uint32_t queuedFrames;  // the feed's frames ready, in a format the device can deliver
  bool feedLive;          // more of them may come
  // How long after `now` the feed's frames were counted (the thread may be held
  // up between the two): the audio that came meanwhile is not ahead of the clock.
  REFERENCE_TIME countedLate = 0;
};

struct CaptureStep {
  bool deliver;                // false: wait until wakeAt, or until the feed writes
  REFERENCE_TIME wakeAt;       // when the next step is due
  uint32_t dropFrames;         // queued frames to pass over before the buffer's
  uint32_t feedFrames;         // the feed's frames in the buffer
  uint32_t silentFrames;       // silence after them
  bool inserted;               // the silence stands for a live feed's missing audio
  REFERENCE_TIME start, stop;  // the buffer's times
  bool discontinuity;
};

class CapturePacer {
 public:
  // bufferFrames a buffer, in the connected format's block size and byte rate;
  // target: the latency target in 100 ns units.
  CapturePacer(uint32_t bufferFrames, uint32_t blockAlign, uint32_t byteRate,
               REFERENCE_TIME target);
  // The device runs; its first buffer starts at `start`, or, after a pause, where
  // the last buffer before it stopped if that is later.
  void Run(REFERENCE_TIME start, bool afterPause = false);
  // The next step. A step that delivers counts the buffer as delivered: the
  // timeline moves on whatever becomes of it downstream.
  CaptureStep Next(const CaptureInput& in);

  uint32_t BufferFrames() const { return bufferFrames_; }
  REFERENCE_TIME BufferTime() const { return bufferTime_; }

 private:
  // Frames of a stretch of time, rounded down.
  uint32_t FramesOf(REFERENCE_TIME time) const;

  const uint32_t bufferFrames_;
  const uint32_t blockAlign_;
  const uint32_t byteRate_;
  const REFERENCE_TIME target_;
  const REFERENCE_TIME bufferTime_;
  // A live feed's slack: how late its audio may be before silence stands in.
  const REFERENCE_TIME liveSlack_;
  StreamTimeline timeline_;
  bool first_ = true;
};
