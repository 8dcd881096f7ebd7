// A known tone measured in a signal by least squares: the amplitude and phase of a
// sine of the given frequency (and a constant) that fit the samples best, and what
// is left over. Independent of the converter it measures; in double precision its
// own floor is far below any float signal's (resampler_bench checks it on ideal
// tones first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ToneFit {
  double amplitude;      // of the fitted sine
  double residualPower;  // mean square of what the fit leaves
  // The fitted sine's power over the rest, in dB (huge when nothing is left).
  double SnrDb() const;
};

constexpr double kPi = 3.14159265358979323846;

// The phase of a sine of `hz` (whole hertz) at `frame` of `rate`, exact before the
// one rounding to double: the same for the signals made and the fits.
double TonePhase(uint64_t frame, uint32_t hz, uint32_t rate);

// Fits a sine of `hz` at `rate` to channel `channel` of the interleaved `samples`
// (`channels` a frame), frames [first, first + count).
ToneFit FitTone(const std::vector<float>& samples, uint32_t channels, uint32_t channel,
                uint64_t first, uint64_t count, uint32_t hz, uint32_t rate);
// The same over samples in double precision: the measurement's own floor.
ToneFit FitTone(const std::vector<double>& samples, uint64_t first, uint64_t count, uint32_t hz,
                uint32_t rate);
