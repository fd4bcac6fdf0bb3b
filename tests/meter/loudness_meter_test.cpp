// The loudness CalculateNormalization measures in the stand-in, against libebur128 on the same
// files (written and read back as WAV): integrated loudness with both gates, the momentary and
// short-term maxima, sample and true peak, each within 0.1 LU or dB.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "loudness.h"
#include "wav.h"

namespace reaper_sim::loudness {
namespace {

struct Signal {
  const char* name;
  std::uint32_t rate;
  std::uint16_t channels;
  double seconds;
  tavrel::wav::Generator generator;
};
void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

// A small generator of noise whose every value is decided by its position.
double noise(std::uint64_t n, unsigned channel) {
  std::uint64_t z = n * 0x9E3779B97F4A7C15ULL + channel * 0xBF58476D1CE4E5B9ULL + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53 * 2 - 1;
}

const Signal kSignals[] = {
    {"SineStereo48k", 48000, 2, 5.0, tavrel::wav::sine(997, 0.1, 48000)},
    {"SineMono44k", 44100, 1, 4.0, tavrel::wav::sine(440, 0.3, 44100)},
    // Bursts of noise between stretches of near silence: the gates decide the loudness.
    {"BurstsWithSilence", 48000, 2, 8.0,
     [](std::uint64_t n, unsigned c) {
       const double t = static_cast<double>(n) / 48000;
       const double level = std::fmod(t, 2.0) < 0.7 ? 0.3 : 0.002;
       return level * noise(n, c);
     }},
    // A rising sweep at 32 kHz, louder as it rises, faded out over its last half second (libebur128
    // does not look at the last frames' oversampled values: the loudest part stays clear of them).
    {"Sweep32k", 32000, 1, 6.0,
     [](std::uint64_t n, unsigned) {
       const double t = static_cast<double>(n) / 32000;
       const double envelope = 0.05 * (1 + std::min(t, 5.5)) * std::min(1.0, (6.0 - t) / 0.5);
       return envelope * std::sin(2 * std::numbers::pi * (50 * t + 400 * t * t));
     }},
    // Five channels: the surrounds weigh 1.41, the fourth (LFE) not at all.
    {"FiveOne", 48000, 6, 4.0,
     [](std::uint64_t n, unsigned c) { return (0.05 + 0.03 * c) * std::sin(2 * std::numbers::pi * 500 * n / 48000.0); }},
    // A quarter-rate sine sampled at 45 degrees: its samples stay 3 dB below its peaks.
    {"TruePeakAboveSamples", 48000, 1, 3.0,
     [](std::uint64_t n, unsigned) {
       return 0.5 * std::sin(std::numbers::pi / 2 * static_cast<double>(n) + std::numbers::pi / 4);
     }},
};

class Meter : public testing::TestWithParam<Signal> {
 protected:
  void SetUp() override {
    const Signal& s = GetParam();
    file_ = std::filesystem::temp_directory_path() / ("tavrel-meter-" + std::string(s.name) + ".wav");
    tavrel::wav::Spec spec;
    spec.sample_rate = s.rate;
    spec.channels = s.channels;
    spec.bits = 32;
    spec.floating = true;
    const auto frames = static_cast<std::uint64_t>(s.seconds * s.rate);
    ASSERT_TRUE(tavrel::wav::write_wav(file_, spec, frames, s.generator).has_value());
    const auto info = tavrel::wav::read_wav_info(file_);
    ASSERT_TRUE(info.has_value());
    auto samples = tavrel::wav::read_frames(file_, *info, 0, info->frames);
    ASSERT_TRUE(samples.has_value());
    audio_ = Audio{std::move(*samples), s.channels, static_cast<double>(s.rate)};
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  Audio audio_;
};

struct Reference {
  double integrated, momentary_max, short_term_max, sample_peak, true_peak;
};

// libebur128 fed in 100 ms steps, its momentary and short-term loudness read after each.
Reference reference(const Audio& audio) {
  const auto rate = static_cast<unsigned long>(audio.rate);
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
      ebur128_init(audio.channels, rate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  Reference r{0, -HUGE_VAL, -HUGE_VAL, 0, 0};
  const std::size_t step = rate / 10;
  const std::size_t frames = audio.frames();
  for (std::size_t at = 0; at + step <= frames; at += step) {
    ebur128_add_frames_float(st.get(), audio.samples.data() + at * audio.channels, step);
    double m = 0, s = 0;
    if (at + step >= 4 * step && ebur128_loudness_momentary(st.get(), &m) == EBUR128_SUCCESS) {
      r.momentary_max = std::max(r.momentary_max, m);
    }
    if (at + step >= 30 * step && ebur128_loudness_shortterm(st.get(), &s) == EBUR128_SUCCESS) {
      r.short_term_max = std::max(r.short_term_max, s);
    }
  }
  ebur128_loudness_global(st.get(), &r.integrated);
  double sample = 0, peak = 0;
  for (unsigned c = 0; c < audio.channels; ++c) {
    double v = 0;
    ebur128_sample_peak(st.get(), c, &v);
    sample = std::max(sample, v);
    ebur128_true_peak(st.get(), c, &v);
    peak = std::max(peak, v);
  }
  r.sample_peak = 20 * std::log10(sample);
  r.true_peak = 20 * std::log10(peak);
  return r;
}

TEST_P(Meter, AgreesWithLibebur128) {
  const Reference theirs = reference(audio_);
  EXPECT_NEAR(integrated(audio_), theirs.integrated, 0.1);
  EXPECT_NEAR(momentary_max(audio_), theirs.momentary_max, 0.1);
  EXPECT_NEAR(short_term_max(audio_), theirs.short_term_max, 0.1);
  EXPECT_NEAR(sample_peak(audio_), theirs.sample_peak, 0.01);
  EXPECT_NEAR(true_peak(audio_), theirs.true_peak, 0.1);
  EXPECT_EQ(level(audio_, Measure::LufsI), integrated(audio_));
  EXPECT_EQ(level(audio_, Measure::TruePeak), true_peak(audio_));
}

INSTANTIATE_TEST_SUITE_P(Files, Meter, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<Signal>& info) { return std::string(info.param.name); });

TEST(Meter, RmsOfASineAndWhatMeasuresSilent) {
  Audio sine{{}, 1, 48000};
  for (int n = 0; n < 48000; ++n) sine.samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0)));
  EXPECT_NEAR(rms(sine), 20 * std::log10(0.5 / std::sqrt(2.0)), 1e-4);
  const Audio silence{std::vector<float>(48000, 0.0f), 1, 48000};
  for (const Measure m : {Measure::LufsI, Measure::Rms, Measure::Peak, Measure::TruePeak, Measure::LufsMMax}) {
    EXPECT_EQ(level(silence, m), -HUGE_VAL) << static_cast<int>(m);
  }
  const Audio short_part{std::vector<float>(48000 / 4, 0.5f), 1, 48000};
  EXPECT_EQ(momentary_max(short_part), -HUGE_VAL) << "no 400 ms window in a quarter second";
  EXPECT_EQ(short_term_max(sine), -HUGE_VAL) << "no 3 s window in one second";
}

}  // namespace
}  // namespace reaper_sim::loudness
