#include "resampler/resampler.h"

#include <cstdint>

// Our settings first: the library's header reads them.
#include "resampler/speexdsp/config.h"

#include "speex_resampler.h"

// The header declares its integer types itself; the counts below pass through them.
static_assert(sizeof(spx_uint32_t) == sizeof(uint32_t), "the library's 32-bit count");
static_assert(sizeof(spx_int16_t) == 2, "the library's 16-bit sample");

namespace resampler {

namespace {

// ceil(value x num / den) and floor(value x num / den) without overflow for any
// 32-bit num and den: the remainder's product is below 2^64.
uint64_t MulDivUp(uint64_t value, uint32_t num, uint32_t den) {
  const uint64_t whole = value / den;
  const uint64_t rest = value % den;
  return whole * num + (rest * num + den - 1) / den;
}

uint64_t MulDivDown(uint64_t value, uint32_t num, uint32_t den) {
  return value / den * num + value % den * num / den;
}

}  // namespace

Resampler::~Resampler() { Release(); }

void Resampler::Release() {
  if (state_ != nullptr) ws_speexdsp_resampler_destroy(state_);
  state_ = nullptr;
  channels_ = inRate_ = outRate_ = inputLatency_ = 0;
  num_ = den_ = 1;
  Reset();
}

bool Resampler::Init(uint32_t channels, uint32_t inRate, uint32_t outRate, int quality) {
  Release();
  if (channels == 0 || inRate == 0 || outRate == 0 || quality < kMinQuality ||
      quality > kMaxQuality) {
    return false;
  }
  int error = RESAMPLER_ERR_SUCCESS;
  state_ = ws_speexdsp_resampler_init(channels, inRate, outRate, quality, &error);
  if (state_ == nullptr || error != RESAMPLER_ERR_SUCCESS) {
    Release();
    return false;
  }
  channels_ = channels;
  inRate_ = inRate;
  outRate_ = outRate;
  ws_speexdsp_resampler_get_ratio(state_, &num_, &den_);
  inputLatency_ = static_cast<uint32_t>(ws_speexdsp_resampler_get_input_latency(state_));
  Reset();
  return true;
}

void Resampler::Reset() {
  consumed_ = flushed_ = produced_ = 0;
  ended_ = false;
  if (state_ == nullptr) return;
  ws_speexdsp_resampler_reset_mem(state_);
  // The first output frame is then the input's first instant, not the filter's delay
  // of leading silence.
  ws_speexdsp_resampler_skip_zeros(state_);
}

Converted Resampler::Process(const float* in, uint32_t inFrames, float* out, uint32_t outFrames) {
  if (state_ == nullptr || ended_ || inFrames == 0 || outFrames == 0) return {0, 0};
  spx_uint32_t taken = inFrames;
  spx_uint32_t made = outFrames;
  ws_speexdsp_resampler_process_interleaved_float(state_, in, &taken, out, &made);
  consumed_ += taken;
  produced_ += made;
  return {taken, made};
}

uint32_t Resampler::Flush(float* out, uint32_t outFrames) {
  if (state_ == nullptr) return 0;
  // The stream has ended even when nothing was owed: Process waits for Reset.
  ended_ = true;
  const uint64_t owed = HeldBack();
  const auto want = static_cast<uint32_t>(owed < outFrames ? owed : outFrames);
  uint32_t written = 0;
  while (written < want) {
    // Silence (a null input) just as far as the owed frames need.
    const uint64_t input = consumed_ + flushed_;
    const uint64_t needed = NeededFor(produced_ + (want - written) - 1);
    spx_uint32_t taken = static_cast<spx_uint32_t>(needed > input ? needed - input : 0);
    spx_uint32_t made = want - written;
    ws_speexdsp_resampler_process_interleaved_float(state_, nullptr, &taken,
                                                    out + uint64_t{written} * channels_, &made);
    flushed_ += taken;
    produced_ += made;
    written += made;
    // The input above makes every frame asked for; a library that made none would
    // otherwise keep this loop going.
    if (made == 0) break;
  }
  return written;
}

uint32_t Resampler::HeldBack() const {
  const uint64_t owed = OwedBy(consumed_);
  return owed > produced_ ? static_cast<uint32_t>(owed - produced_) : 0;
}

uint32_t Resampler::OutputLatency() const {
  // Owed and not made is largest once the input reaches the filter's half length.
  return static_cast<uint32_t>(OwedBy(inputLatency_));
}

uint64_t Resampler::OutputFor(uint64_t inFrames) const {
  if (state_ == nullptr || ended_) return 0;
  const uint64_t made = MadeBy(consumed_ + inFrames);
  return made > produced_ ? made - produced_ : 0;
}

uint64_t Resampler::InputFor(uint64_t outFrames) const {
  if (state_ == nullptr || outFrames == 0) return 0;
  const uint64_t needed = NeededFor(produced_ + outFrames - 1);
  const uint64_t input = consumed_ + flushed_;
  return needed > input ? needed - input : 0;
}

uint64_t Resampler::MaxOutputFor(uint64_t inFrames) const {
  return state_ != nullptr ? MulDivUp(inFrames, den_, num_) : 0;
}

uint64_t Resampler::MadeBy(uint64_t input) const {
  // Frames k with floor(k x num / den) + latency < input, that is
  // k x num / den < input - latency.
  return input > inputLatency_ ? MulDivUp(input - inputLatency_, den_, num_) : 0;
}

uint64_t Resampler::NeededFor(uint64_t frame) const {
  return MulDivDown(frame, num_, den_) + inputLatency_ + 1;
}

uint64_t Resampler::OwedBy(uint64_t input) const {
  // Frames k with k / outRate < input / inRate.
  return state_ != nullptr ? MulDivUp(input, den_, num_) : 0;
}

}  // namespace resampler
