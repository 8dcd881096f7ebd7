#include "device/capture_pacer.h"

namespace {

REFERENCE_TIME LiveSlack(REFERENCE_TIME target, REFERENCE_TIME buffer) {
  const REFERENCE_TIME less = target - buffer;
  return less > target / 2 ? less : target / 2;
}

}  // namespace

CapturePacer::CapturePacer(uint32_t bufferFrames, uint32_t blockAlign, uint32_t byteRate,
                           REFERENCE_TIME target)
    : bufferFrames_(bufferFrames),
      blockAlign_(blockAlign),
      byteRate_(byteRate),
      target_(target),
      bufferTime_(ByteTime(static_cast<ULONGLONG>(bufferFrames) * blockAlign, byteRate)),
      liveSlack_(LiveSlack(target, bufferTime_)) {}

void CapturePacer::Run(REFERENCE_TIME start, bool afterPause) {
  // After a pause the stream time runs on from the pause, and the buffers before
  // it may have been up to one buffer ahead of the clock: the new run starts no
  // earlier than they stopped, so that its times never go back.
  if (afterPause && timeline_.Next() > start) start = timeline_.Next();
  timeline_.RestartAt(start);
  first_ = true;
}

uint32_t CapturePacer::FramesOf(REFERENCE_TIME time) const {
  // Whole seconds and the rest apart: a long lag times the byte rate would overflow.
  const ULONGLONG t = static_cast<ULONGLONG>(time);
  const ULONGLONG bytes = t / 10000000u * byteRate_ + t % 10000000u * byteRate_ / 10000000u;
  const ULONGLONG frames = bytes / blockAlign_;
  return frames < 0xFFFFFFFFu ? static_cast<uint32_t>(frames) : 0xFFFFFFFFu;
}

CaptureStep CapturePacer::Next(const CaptureInput& in) {
  CaptureStep step{};
  const REFERENCE_TIME start = timeline_.Next();
  uint32_t queued = in.queuedFrames;
  // The audio the timeline needs to catch up with the clock (after downstream held
  // the thread) is the feed's own for those times: only what is beyond it, the
  // target and a buffer runs ahead of the clock, as it was when the audio was
  // counted.
  const REFERENCE_TIME counted = in.now + in.countedLate;
  const REFERENCE_TIME lag = counted > start ? counted - start : 0;
  const uint64_t keep = static_cast<uint64_t>(FramesOf(lag)) + FramesOf(target_) + bufferFrames_;
  if (queued > keep) {
    step.dropFrames = static_cast<uint32_t>(queued - keep);
    queued = static_cast<uint32_t>(keep);
  }
  const REFERENCE_TIME slack = in.feedLive ? liveSlack_ : 0;
  const REFERENCE_TIME due = start + bufferTime_ + slack;
  // At most one buffer ahead of the clock.
  const bool soonEnough = start <= in.now + bufferTime_;
  if (queued >= bufferFrames_ && soonEnough) {
    step.feedFrames = bufferFrames_;
  } else if (in.now >= due || (!in.feedLive && queued > 0 && soonEnough)) {
    // Overdue, or the last of an ended stream: what there is, then silence.
    step.feedFrames = queued < bufferFrames_ ? queued : bufferFrames_;
    step.silentFrames = bufferFrames_ - step.feedFrames;
    step.inserted = in.feedLive && step.silentFrames > 0;
  } else {
    step.wakeAt = queued >= bufferFrames_ ? start - bufferTime_ : due;
    return step;
  }
  step.deliver = true;
  step.start = start;
  step.stop = timeline_.Advance(static_cast<ULONGLONG>(bufferFrames_) * blockAlign_, byteRate_);
  step.discontinuity = first_;
  first_ = false;
  return step;
}
