#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace reaper_sim::loudness {
namespace {

constexpr double kSilence = -std::numeric_limits<double>::infinity();

double weight(unsigned channel) {
  if (channel == 3) return 0.0;                   // LFE
  if (channel == 4 || channel == 5) return 1.41;  // surrounds
  return 1.0;
}

struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  double run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// BS.1770's two stages (a high shelf, then a high pass) designed for the file's rate from their
// analog prototypes, so that they are exact at 48 kHz and right at any other rate.
std::pair<Biquad, Biquad> k_weighting(double rate) {
  double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
  double k = std::tan(std::numbers::pi * f0 / rate);
  const double vh = std::pow(10.0, gain_db / 20);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1 + k / q + k * k;
  const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(std::numbers::pi * f0 / rate);
  a0 = 1 + k / q + k * k;
  const Biquad high_pass{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  return {shelf, high_pass};
}

// The weighted power of each 100 ms step (frames of a last partial step are left out), summed
// over the channels.
std::vector<double> step_powers(const Audio& audio) {
  const auto step = static_cast<std::uint64_t>(std::llround(audio.rate / 10));
  const std::uint64_t steps = step == 0 ? 0 : audio.frames() / step;
  std::vector<double> powers(steps, 0.0);
  for (unsigned c = 0; c < audio.channels; ++c) {
    const double w = weight(c);
    if (w == 0) continue;
    auto [shelf, high_pass] = k_weighting(audio.rate);
    for (std::uint64_t s = 0; s < steps; ++s) {
      double sum = 0;
      for (std::uint64_t n = s * step; n < (s + 1) * step; ++n) {
        const double y = high_pass.run(shelf.run(audio.samples[n * audio.channels + c]));
        sum += y * y;
      }
      powers[s] += w * sum / static_cast<double>(step);
    }
  }
  return powers;
}

// The mean power of each window of `length` steps, one per step.
std::vector<double> windows(const std::vector<double>& steps, std::size_t length) {
  std::vector<double> out;
  if (steps.size() < length) return out;
  for (std::size_t j = 0; j + length <= steps.size(); ++j) {
    double sum = 0;
    for (std::size_t k = j; k < j + length; ++k) sum += steps[k];
    out.push_back(sum / static_cast<double>(length));
  }
  return out;
}

double lufs(double power) { return power > 0 ? -0.691 + 10 * std::log10(power) : kSilence; }

double max_window(const Audio& audio, std::size_t length) {
  double best = kSilence;
  for (const double p : windows(step_powers(audio), length)) best = std::max(best, lufs(p));
  return best;
}

double db(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : kSilence; }

// A Hann-windowed sinc of 49 taps for upsampling by `factor`, split into its phases (tap
// factor*k + p belongs to phase p): the kind of interpolator BS.1770's annex on true peak
// describes (48 taps there).
std::vector<std::vector<double>> interpolator(unsigned factor) {
  constexpr unsigned kLength = 49;
  std::vector<std::vector<double>> phases(factor);
  for (unsigned n = 0; n < kLength; ++n) {
    const double m = static_cast<double>(n) - (kLength - 1) / 2.0;
    const double x = std::numbers::pi * m / factor;
    const double sinc = std::abs(m) < 1e-12 ? 1.0 : std::sin(x) / x;
    const double hann = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (kLength - 1)));
    phases[n % factor].push_back(sinc * hann);
  }
  // Each phase passes a constant signal unchanged, so that slow material is not read louder.
  for (auto& phase : phases) {
    double sum = 0;
    for (const double h : phase) sum += h;
    for (double& h : phase) h /= sum;
  }
  return phases;
}

}  // namespace

double integrated(const Audio& audio) {
  const std::vector<double> blocks = windows(step_powers(audio), 4);
  double sum = 0;
  std::size_t count = 0;
  for (const double p : blocks) {
    if (lufs(p) > -70) {
      sum += p;
      ++count;
    }
  }
  if (count == 0) return kSilence;
  const double relative_gate = lufs(sum / static_cast<double>(count)) - 10;
  sum = 0;
  count = 0;
  for (const double p : blocks) {
    if (lufs(p) > -70 && lufs(p) > relative_gate) {
      sum += p;
      ++count;
    }
  }
  return count == 0 ? kSilence : lufs(sum / static_cast<double>(count));
}

double momentary_max(const Audio& audio) { return max_window(audio, 4); }

double short_term_max(const Audio& audio) { return max_window(audio, 30); }

double rms(const Audio& audio) {
  if (audio.samples.empty()) return kSilence;
  double sum = 0;
  for (const float x : audio.samples) sum += static_cast<double>(x) * x;
  return 10 * std::log10(sum / static_cast<double>(audio.samples.size()));
}

double sample_peak(const Audio& audio) {
  double peak = 0;
  for (const float x : audio.samples) peak = std::max(peak, static_cast<double>(std::abs(x)));
  return db(peak);
}

double true_peak(const Audio& audio) {
  const unsigned factor = audio.rate < 96000 ? 4 : audio.rate < 192000 ? 2 : 1;
  double peak = 0;
  for (const float x : audio.samples) peak = std::max(peak, static_cast<double>(std::abs(x)));
  if (factor > 1) {
    const auto phases = interpolator(factor);
    const std::uint64_t frames = audio.frames();
    for (unsigned c = 0; c < audio.channels; ++c) {
      // Past the last frame the signal is silence, so the filter's tail is looked at too.
      for (std::uint64_t i = 0; i < frames + phases[0].size(); ++i) {
        for (const auto& phase : phases) {
          double y = 0;
          for (std::size_t k = 0; k < phase.size(); ++k) {
            if (i < k || i - k >= frames) continue;
            y += phase[k] * audio.samples[(i - k) * audio.channels + c];
          }
          peak = std::max(peak, std::abs(y));
        }
      }
    }
  }
  return db(peak);
}

double level(const Audio& audio, Measure measure) {
  switch (measure) {
    case Measure::LufsI:
      return integrated(audio);
    case Measure::Rms:
      return rms(audio);
    case Measure::Peak:
      return sample_peak(audio);
    case Measure::TruePeak:
      return true_peak(audio);
    case Measure::LufsMMax:
      return momentary_max(audio);
    case Measure::LufsSMax:
      return short_term_max(audio);
  }
  return kSilence;
}

}  // namespace reaper_sim::loudness
