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

void CapturePacer::Run(REFERENCE_TIME start) {
  timeline_.RestartAt(start);
  first_ = true;
}

uint32_t CapturePacer::FramesOf(REFERENCE_TIME time) const {
  const ULONGLONG bytes = static_cast<ULONGLONG>(time) * byteRate_ / 10000000u;
  return static_cast<uint32_t>(bytes / blockAlign_);
}

CaptureStep CapturePacer::Next(const CaptureInput& in) {
  CaptureStep step{};
  const REFERENCE_TIME start = timeline_.Next();
  uint32_t queued = in.queuedFrames;
  const uint32_t keep = FramesOf(target_) + bufferFrames_;
  if (queued > keep) {
    step.dropFrames = queued - keep;
    queued = keep;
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
