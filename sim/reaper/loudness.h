#pragma once
// The stand-in's loudness meter behind CalculateNormalization: ITU-R BS.1770-4 loudness (its
// K-weighting, 400 ms blocks every 100 ms, the absolute gate at -70 LUFS and the relative gate
// 10 LU below), momentary (400 ms) and short-term (3 s) maxima on the same 100 ms steps, RMS,
// sample peak and true peak (4x oversampled below 96 kHz, 2x below 192 kHz). Pure: samples in,
// decibels out; checked against libebur128 by a native test.
//
// Channels weigh as BS.1770 and libebur128 weigh them by position: 1, 2 and 3 (L, R, C) 1.0, 4
// (LFE) 0, 5 and 6 (Ls, Rs) 1.41, further ones 1.0; a mono file is its one channel (no dual-mono
// boost). Whether REAPER counts a mono file twice is unk.
#include <cstdint>
#include <vector>

namespace reaper_sim::loudness {

struct Audio {
  std::vector<float> samples;  // interleaved
  unsigned channels = 1;
  double rate = 48000;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// REAPER's normalizeTo numbers.
enum class Measure { LufsI = 0, Rms = 1, Peak = 2, TruePeak = 3, LufsMMax = 4, LufsSMax = 5 };

// The level in dB (LUFS or dBFS); -infinity for silence, for a part too short for a single
// window, or when every block is gated out.
double level(const Audio& audio, Measure measure);

double integrated(const Audio& audio);
double momentary_max(const Audio& audio);
double short_term_max(const Audio& audio);
double rms(const Audio& audio);  // dBFS of the mean square over every sample of every channel
double sample_peak(const Audio& audio);
double true_peak(const Audio& audio);

}  // namespace reaper_sim::loudness
