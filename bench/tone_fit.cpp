/*
 * Measures how strongly a known frequency is present in a run of samples and what remains beside
 * it. Both FitTone overloads only supply a way to fetch sample n; one template does the work,
 * going over the frames twice, so a fetch must give the same value each time.
 */
#include "tone_fit.h"

#include <cmath>

namespace {

// Least squares of y[n] against cos, sin and 1: the normal equations (3 x 3) solved
// by elimination in long double, then the residual summed sample by sample.
template <typename Sample>
ToneFit Fit(Sample sample, uint64_t first, uint64_t count, uint32_t hz, uint32_t rate) {
  // Columns 0 to 2 hold the sums of basis products, column 3 those of basis times sample.
  long double m[3][4] = {};
  auto basis = [&](uint64_t n, double* b) {
    const double phase = TonePhase(n, hz, rate);
    b[0] = std::cos(phase);
    b[1] = std::sin(phase);
    b[2] = 1;
  };
  for (uint64_t n = first; n < first + count; ++n) {
    double b[3];
    basis(n, b);
    const double y = sample(n);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += static_cast<long double>(b[i]) * b[j];
      m[i][3] += static_cast<long double>(b[i]) * y;
    }
  }
  // Rows are never exchanged, so each pivot must be nonzero: the range needs at least three frames
  // and a tone whose cosine, sine and constant stay distinct over it.
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const long double f = m[k][i] / m[i][i];
      for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
    }
  }
  long double x[3];
  for (int i = 2; i >= 0; --i) {
    long double v = m[i][3];
    for (int j = i + 1; j < 3; ++j) v -= m[i][j] * x[j];
    x[i] = v / m[i][i];
  }
  long double residual = 0;
  for (uint64_t n = first; n < first + count; ++n) {
    double b[3];
    basis(n, b);
    const long double r = sample(n) - (x[0] * b[0] + x[1] * b[1] + x[2] * b[2]);
    residual += r * r;
  }
  // The phase drops out here: weights 0.3 and 0.4 give amplitude 0.5.
  const auto amplitude = static_cast<double>(std::sqrt(x[0] * x[0] + x[1] * x[1]));
  return {amplitude, static_cast<double>(residual / count)};
}

}  // namespace

double TonePhase(uint64_t frame, uint32_t hz, uint32_t rate) {
  // Whole cycles are dropped in integers: for 1000 Hz at 48000, frame 48001 leaves 1000, just as
  // frame 1 does.
  return 2 * kPi * static_cast<double>(frame * hz % rate) / rate;
}

double ToneFit::SnrDb() const {
  // A sine's mean square is half its squared amplitude, so 0.5 gives 0.125.
  const double signal = amplitude * amplitude / 2;
  return residualPower > 0 ? 10 * std::log10(signal / residualPower) : 999;
}

ToneFit FitTone(const std::vector<float>& samples, uint32_t channels, uint32_t channel,
                uint64_t first, uint64_t count, uint32_t hz, uint32_t rate) {
  return Fit([&](uint64_t n) { return static_cast<double>(samples[n * channels + channel]); },
             first, count, hz, rate);
}

ToneFit FitTone(const std::vector<double>& samples, uint64_t first, uint64_t count, uint32_t hz,
                uint32_t rate) {
  return Fit([&](uint64_t n) { return samples[n]; }, first, count, hz, rate);
}
