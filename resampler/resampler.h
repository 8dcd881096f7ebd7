// A sample-rate converter for interleaved float audio: speexdsp's resampler behind an
// interface of our own, so that no other code sees the library's. It streams: each
// call takes what input it can and makes what output there is room for, and the
// output is aligned with the input (output frame k is the input's signal at time
// k / outRate; the filter's delay is held back, not sent as leading silence), so that
// frame counts alone give exact times. Only Init allocates; nothing throws. One thread
// at a time.
#pragma once

#include <cstdint>

// The library's state, opaque here.
struct SpeexResamplerState_;

namespace resampler {

// The library's quality scale: the filter's length, and with it its stop-band
// rejection, pass band, latency and cost, grows with it.
constexpr int kMinQuality = 0;
constexpr int kMaxQuality = 10;
// The qualities the capture device converts at, one for each direction: no single
// quality meets every goal of SNR, alias rejection, latency and cost, and these two
// do (the figures are in the README, "Benchmarks").
constexpr int kDeviceUpQuality = 8;
constexpr int kDeviceDownQuality = 9;
constexpr int DeviceQuality(uint32_t inRate, uint32_t outRate) {
  return outRate > inRate ? kDeviceUpQuality : kDeviceDownQuality;
}

// What one call converted: input frames taken and output frames made.
struct Converted {
  uint32_t consumed;
  uint32_t produced;
};

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Makes the converter for `channels` interleaved channels from inRate to outRate Hz
  // at `quality` (kMinQuality to kMaxQuality), ready for a stream's first frame. The
  // only call that allocates (the filter's table and history), and it releases what
  // an earlier Init made. False, and the resampler not ready, when a count or rate is
  // 0, the quality is out of range or the filter could not be made (no memory, or a
  // ratio too extreme for it).
  bool Init(uint32_t channels, uint32_t inRate, uint32_t outRate, int quality);
  bool Ready() const { return state_ != nullptr; }
  uint32_t Channels() const { return channels_; }
  uint32_t InRate() const { return inRate_; }
  uint32_t OutRate() const { return outRate_; }

  // Forgets the stream: the history, what is held back and any Flush under way. The
  // next input is a new stream's first frame.
  void Reset();

  // Converts up to inFrames frames at `in` into at most outFrames frames at `out`
  // (channels interleaved; the two must not overlap). Takes input only as far as the
  // room for output goes: the frames not consumed are the caller's to give again,
  // first, in the next call. The result is the same, within the library's float
  // rounding, however the stream is cut into calls. Converts nothing when not ready
  // or once Flush has begun (until Reset).
  Converted Process(const float* in, uint32_t inFrames, float* out, uint32_t outFrames);

  // The input has ended: writes at most outFrames of the output still held back (as
  // if the stream went on with silence, up to the input's own end in time) and says
  // how many. Call again until HeldBack() is 0; then Reset for another stream.
  uint32_t Flush(float* out, uint32_t outFrames);

  // Output frames that the input so far owes and has not made yet: what Flush writes
  // at the end. At most OutputLatency().
  uint32_t HeldBack() const;

  // What the converter holds back: the most input frames it takes before their
  // output comes, and the most output frames it owes at any time (a stream's added
  // latency, in either rate's frames).
  uint32_t InputLatency() const { return inputLatency_; }
  uint32_t OutputLatency() const;

  // Exactly how many output frames the next `inFrames` input frames make (given room
  // for them), in the state the converter is in; 0 once Flush has begun.
  uint64_t OutputFor(uint64_t inFrames) const;
  // Exactly how many more input frames the next `outFrames` output frames need (the
  // least input from which Process makes that many).
  uint64_t InputFor(uint64_t outFrames) const;
  // The most output frames that `inFrames` input frames make in any state: a size for
  // an output buffer, ceil(inFrames x outRate / inRate).
  uint64_t MaxOutputFor(uint64_t inFrames) const;

 private:
  // Output frames the library has made once it has taken `input` frames of a stream
  // (unbounded room): frame k, at input position k x num / den, needs the input up to
  // that position's frame plus the filter's half length.
  uint64_t MadeBy(uint64_t input) const;
  // Input frames the library must have taken for output frame `frame` to be made.
  uint64_t NeededFor(uint64_t frame) const;
  // Output frames a perfect converter makes from `input` frames: those whose time
  // falls before the input's end.
  uint64_t OwedBy(uint64_t input) const;
  void Release();

  SpeexResamplerState_* state_ = nullptr;
  uint32_t channels_ = 0;
  uint32_t inRate_ = 0;
  uint32_t outRate_ = 0;
  // The ratio in lowest terms: num input frames for every den output frames.
  uint32_t num_ = 1;
  uint32_t den_ = 1;
  uint32_t inputLatency_ = 0;
  // Since Reset: input frames taken, silent frames fed by Flush, output frames made.
  uint64_t consumed_ = 0;
  uint64_t flushed_ = 0;
  uint64_t produced_ = 0;
  bool ended_ = false;  // Flush has begun
};

}  // namespace resampler
