// The pure parts of a spot: the generator and its range step, each way of choosing, the
// no-repeat window, jitter bounds, the events from markers, spacing and the grid, and the spot
// and loudness members as a request gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "place/spot_events.h"
#include "place/spot_picks.h"
#include "protocol/send_model.h"

namespace tavrel::place {
namespace {

using nlohmann::json;

// SplitMix64's first outputs from state 0, as its reference code gives them: any machine and any
// build must give these.
TEST(SplitMix64, GivesTheReferenceSequence) {
  SplitMix64 g(0);
  EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(g.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(g.next(), 0x06C45D188009454FULL);
}

TEST(SplitMix64, BelowIsInRangeAndEven) {
  SplitMix64 g(42);
  std::map<std::uint64_t, int> counts;
  for (int i = 0; i < 60'000; ++i) ++counts[g.below(6)];
  ASSERT_EQ(counts.size(), 6u);
  for (const auto& [value, count] : counts) {
    EXPECT_LT(value, 6u);
    EXPECT_NEAR(count, 10'000, 500) << value;
  }
  // A bound near 2^64 is where a plain modulo would be most biased; the rejection keeps it in range.
  SplitMix64 h(7);
  for (int i = 0; i < 100; ++i) EXPECT_LT(h.below(0xC000000000000000ULL), 0xC000000000000000ULL);
  EXPECT_EQ(h.below(1), 0u);
}

TEST(SpotGenerator, SameSeedAndFamilySameStreamOtherwiseNot) {
  const auto first = [](std::uint64_t seed, std::string_view family, Stream stream) {
    return generator(seed, family, stream).next();
  };
  EXPECT_EQ(first(7, "steps", Stream::Picks), first(7, "steps", Stream::Picks));
  EXPECT_NE(first(7, "steps", Stream::Picks), first(8, "steps", Stream::Picks));
  EXPECT_NE(first(7, "steps", Stream::Picks), first(7, "hits", Stream::Picks));
  EXPECT_NE(first(7, "steps", Stream::Picks), first(7, "steps", Stream::Jitter));
}

SpotOptions choosing(Choose choose, std::uint64_t no_repeat = 0) {
  SpotOptions options;
  options.choose = choose;
  options.no_repeat = no_repeat;
  return options;
}

std::vector<std::size_t> picks(const SpotOptions& options, std::size_t sounds, std::size_t events,
                               std::uint64_t start = 0, std::uint64_t seed = 1) {
  SplitMix64 g = generator(seed, "family", Stream::Picks);
  return pick_sounds(options, sounds, events, start, g);
}

using Picks = std::vector<std::size_t>;

TEST(PickSounds, InOrderAndRoundRobin) {
  EXPECT_EQ(picks(choosing(Choose::InOrder), 3, 7), (Picks{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(picks(choosing(Choose::InOrder), 3, 2, 2), (Picks{0, 1})) << "in order ignores where the last spot stopped";
  EXPECT_EQ(picks(choosing(Choose::RoundRobin), 3, 4, 2), (Picks{2, 0, 1, 2}));
  EXPECT_EQ(picks(choosing(Choose::RoundRobin), 3, 2, 7), (Picks{1, 2})) << "the stored place, modulo the family";
  EXPECT_EQ(picks(choosing(Choose::Random), 1, 3), (Picks{0, 0, 0}));
  EXPECT_EQ(picks(choosing(Choose::Shuffle), 4, 0), Picks{});
}

TEST(PickSounds, ShuffleGivesEachOnceBeforeAnyRepeatsAndNoRepeatAcrossRounds) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    const Picks got = picks(choosing(Choose::Shuffle), 5, 23, 0, seed);
    ASSERT_EQ(got.size(), 23u);
    for (std::size_t round = 0; round + 5 <= got.size(); round += 5) {
      EXPECT_EQ(std::set<std::size_t>(got.begin() + round, got.begin() + round + 5).size(), 5u) << seed;
    }
    for (std::size_t k = 1; k < got.size(); ++k) EXPECT_NE(got[k], got[k - 1]) << "seed " << seed << " at " << k;
  }
}

TEST(PickSounds, RandomKeepsItsNoRepeatWindowAndUsesEverySound) {
  struct Case {
    std::size_t sounds;
    std::uint64_t window, effective;
  };
  for (const Case c : {Case{8, 0, 0}, Case{8, 1, 1}, Case{8, 3, 3}, Case{4, 3, 3}, Case{4, 10, 3}}) {
    const Picks got = picks(choosing(Choose::Random, c.window), c.sounds, 2'000, 0, 99);
    std::set<std::size_t> used(got.begin(), got.end());
    EXPECT_EQ(used.size(), c.sounds);
    for (std::size_t k = 0; k < got.size(); ++k) {
      for (std::size_t back = 1; back <= c.effective && back <= k; ++back) {
        ASSERT_NE(got[k], got[k - back]) << "window " << c.window << " at " << k;
      }
    }
    if (c.window == 0) {
      const bool any_repeat = std::adjacent_find(got.begin(), got.end()) != got.end();
      EXPECT_TRUE(any_repeat) << "without a window a sound may follow itself";
    }
  }
}

TEST(PickSounds, SeedDecidesThePicks) {
  for (const Choose choose : {Choose::Shuffle, Choose::Random}) {
    EXPECT_EQ(picks(choosing(choose, 2), 6, 40, 0, 5), picks(choosing(choose, 2), 6, 40, 0, 5));
    EXPECT_NE(picks(choosing(choose, 2), 6, 40, 0, 5), picks(choosing(choose, 2), 6, 40, 0, 6));
  }
}

TEST(Jitter, StaysWithinItsBoundsAndDrawsNothingForZero) {
  SplitMix64 g = generator(3, "f", Stream::Jitter);
  const Jitter jitter{.pitch_semitones = 2, .gain_db = 3, .time_ms = 20};
  double pitch_low = 0, pitch_high = 0;
  for (int i = 0; i < 5'000; ++i) {
    const JitterDraw d = draw_jitter(jitter, g);
    ASSERT_LE(std::abs(d.pitch_semitones), 2.0);
    ASSERT_LE(std::abs(d.gain_db), 3.0);
    ASSERT_LE(std::abs(d.time_s), 0.020);
    pitch_low = std::min(pitch_low, d.pitch_semitones);
    pitch_high = std::max(pitch_high, d.pitch_semitones);
  }
  EXPECT_LT(pitch_low, -1.9);
  EXPECT_GT(pitch_high, 1.9);
  SplitMix64 a = generator(3, "f", Stream::Jitter), b = generator(3, "f", Stream::Jitter);
  EXPECT_EQ(draw_jitter(Jitter{.gain_db = 1}, a), (JitterDraw{0, draw_jitter(Jitter{.gain_db = 1}, b).gain_db, 0}));
  EXPECT_EQ(draw_jitter(Jitter{}, a), JitterDraw{});
}

TEST(PickAgain, NeverTheCurrentSoundWhenThereIsAnother) {
  SplitMix64 g(11);
  std::set<std::size_t> seen;
  for (int i = 0; i < 500; ++i) {
    const std::size_t s = pick_again(4, 2, g);
    ASSERT_NE(s, 2u);
    ASSERT_LT(s, 4u);
    seen.insert(s);
  }
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 1, 3}));
  EXPECT_EQ(pick_again(1, 0, g), 0u);
  EXPECT_LT(pick_again(3, std::nullopt, g), 3u);
}

// A re-roll avoids the item's sound, then its neighbours', giving up the last of them first.
TEST(PickAvoiding, AvoidsTheItemsSoundThenItsNeighboursAsFarAsTheFamilyAllows) {
  struct Case {
    std::size_t sounds;
    std::vector<std::optional<std::size_t>> avoid;
    std::set<std::size_t> drawn;
  };
  const Case cases[] = {
      {4, {2, 0, 3}, {1}},
      {4, {2, std::nullopt, 3}, {0, 1}},
      {3, {0, 1, 2}, {2}},        // all three avoided: the next neighbour's is allowed again
      {2, {0, 1, 1}, {1}},        // then the previous one's
      {2, {1, 1, 1}, {0}},
      {1, {0, 0, 0}, {0}},        // nothing else to play
      {3, {std::nullopt}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SplitMix64 g(5);
    std::set<std::size_t> drawn;
    for (int i = 0; i < 300; ++i) drawn.insert(pick_avoiding(c.sounds, c.avoid, g));
    EXPECT_EQ(drawn, c.drawn) << c.sounds << " sounds";
  }
  // Avoiding only the item's sound draws exactly what pick_again draws.
  SplitMix64 a(9), b(9);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(pick_avoiding(5, {3}, a), pick_again(5, 3, b));
}

// ---- events ----

TEST(SpotEvents, MarkersInsideTheSelectionAndOnlyTheSelectedOnes) {
  const std::vector<MarkerInfo> markers = {
      {4.0, false, false}, {1.0, false, false}, {2.0, true, false}, {3.0, false, false}, {1.0 + 1e-9, false, false}};
  EXPECT_EQ(marker_events(markers, false, std::nullopt).times, (std::vector<double>{1.0, 3.0, 4.0}))
      << "sorted, one event for two markers at the same place, regions left out";
  EXPECT_EQ(marker_events(markers, true, std::nullopt).times, (std::vector<double>{2.0}));
  EXPECT_EQ(marker_events(markers, false, Span{1.0, 3.0}).times, (std::vector<double>{1.0, 3.0})) << "ends included";
  std::vector<MarkerInfo> some = markers;
  some[3].selected = true;
  EXPECT_EQ(marker_events(some, false, std::nullopt).times, (std::vector<double>{3.0}));
  EXPECT_EQ(marker_events(some, true, std::nullopt).times, (std::vector<double>{2.0})) << "a selected marker is no region";
}

TEST(SpotEvents, EverySecondsBeforeTheEndAndCutAtTheBound) {
  EXPECT_EQ(every_events(0.5, Span{1.0, 3.0}).times, (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
  const Events many = every_events(0.001, Span{0, 100});
  EXPECT_EQ(many.times.size(), kMaxEvents);
  EXPECT_TRUE(many.cut);
  EXPECT_DOUBLE_EQ(many.times.back(), 9.999);
  EXPECT_TRUE(every_events(0, Span{0, 1}).times.empty());
}

TempoMap constant(double bpm, double quarters_per_measure) {
  return TempoMap{.time_to_qn = [=](double t) { return t * bpm / 60; },
                  .qn_to_time = [=](double qn) { return qn * 60 / bpm; },
                  .measure_of = [=](double qn) {
                    const double m = std::floor(qn / quarters_per_measure);
                    return std::pair{m * quarters_per_measure, (m + 1) * quarters_per_measure};
                  }};
}

TEST(SpotEvents, GridLinesFromEachMeasureStart) {
  // 120 BPM, quarter notes: every half second.
  EXPECT_EQ(grid_events(Span{0.25, 2.0}, 1.0, false, constant(120, 4)).times, (std::vector<double>{0.5, 1.0, 1.5}));
  // 7/8 (3.5 quarters) with a quarter grid: the lines start again at each measure.
  EXPECT_EQ(grid_events(Span{0, 3.5}, 1.0, false, constant(60, 3.5)).times,
            (std::vector<double>{0, 1, 2, 3}));
  const std::vector<double> across = grid_events(Span{3.0, 5.0}, 1.0, false, constant(60, 3.5)).times;
  EXPECT_EQ(across, (std::vector<double>{3.0, 3.5, 4.5})) << "the second measure starts at 3.5";
  EXPECT_EQ(grid_events(Span{0, 8.0}, 1.0, true, constant(120, 4)).times, (std::vector<double>{0, 2, 4, 6}))
      << "the measure grid";
}

// ---- reading ----

json payload(json options, json item = json{{"path", "C:\\Lib\\step 1.wav"}}) {
  return {{"items", json::array({std::move(item)})}, {"options", std::move(options)}};
}

TEST(SpotRequest, ReadsEveryMemberWithItsDefaults) {
  const auto plain = read_send_payload(payload(json::object()));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->options.spot) << "no \"at\": a send as before";
  EXPECT_FALSE(plain->options.loudness);

  const auto read = read_send_payload(payload({{"at", "markers"}}, {{"path", "C:\\Lib\\step 1.wav"}, {"id", ""}}));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->options.spot);
  EXPECT_EQ(read->options.spot->at, EventSource::Markers);
  EXPECT_EQ(read->options.spot->choose, Choose::InOrder);
  EXPECT_EQ(read->options.spot->family, "step 1") << "the first sound's file name without its extension";
  EXPECT_EQ(read->warnings, std::vector<std::string>{});

  const auto full = read_send_payload(payload({{"at", {{"every_s", 0.25}}},
                                               {"choose", "random"},
                                               {"no_repeat", 2},
                                               {"seed", -1},
                                               {"family", "steps"},
                                               {"as_takes", true},
                                               {"jitter", {{"pitch_semitones", -1.5}, {"gain_db", 500}, {"time_ms", 10}}}},
                                              {{"path", "C:\\Lib\\a.wav"}, {"id", "snd-a"}}));
  ASSERT_TRUE(full.has_value());
  const SpotOptions& spot = *full->options.spot;
  EXPECT_EQ(spot.at, EventSource::Every);
  EXPECT_EQ(spot.every_s, 0.25);
  EXPECT_EQ(spot.choose, Choose::Random);
  EXPECT_EQ(spot.no_repeat, 2u);
  EXPECT_EQ(spot.seed, std::optional<std::uint64_t>(0xFFFFFFFFFFFFFFFFULL));
  EXPECT_EQ(spot.family, "steps");
  EXPECT_TRUE(spot.as_takes);
  EXPECT_EQ(spot.jitter, (Jitter{.pitch_semitones = 1.5, .gain_db = 174, .time_ms = 10}));
}

TEST(SpotRequest, RefusesWhatCannotBeSpottedAndIgnoresWhatCanBe) {
  struct Case {
    json options;
    std::string error;
  };
  for (const Case& c : {Case{{{"at", "tape"}}, "unknown at \"tape\""}, Case{{{"at", 5}}, "unknown at 5"},
                        Case{{{"at", {{"every_s", 0}}}}, "options.at.every_s must be a number greater than 0"},
                        Case{{{"at", "grid"}, {"choose", "best"}}, "unknown choose \"best\""},
                        Case{{{"at", "grid"}, {"family", " "}},
                             "options.family must be a non-empty string without control characters"},
                        Case{{{"at", "grid"}, {"mode", "replace_source"}},
                             "options.at spots new items; it cannot be used with a mode"}}) {
    const auto read = read_send_payload(payload(c.options));
    ASSERT_FALSE(read.has_value()) << c.options.dump();
    EXPECT_EQ(read.error(), c.error);
  }
  const auto read = read_send_payload(payload({{"at", "grid"}, {"seed", 1.5}, {"no_repeat", -1}, {"jitter", 3}}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->warnings, (std::vector<std::string>{"options.no_repeat must be an integer >= 0; ignored",
                                                      "options.seed must be an integer; ignored",
                                                      "options.jitter must be an object; ignored"}));
}

TEST(LoudnessRequest, PerSoundAndInOptionsWithWarningsForTheUnusable) {
  const auto read = read_send_payload(
      {{"items",
        {{{"path", "C:\\a.wav"}, {"loudness", {{"measure", "true_peak"}, {"target", -1}}}, {"sync_s", 0.25}},
         {{"path", "C:\\b.wav"}, {"loudness", {{"measure", "loud"}, {"target", -1}}}, {"sync_s", -1}},
         {{"path", "C:\\c.wav"}, {"loudness", {{"match", "replaced"}}}}}},
       {"options", {{"loudness", {{"target", -23}}}, {"match", "replaced"}}}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->items[0].loudness, (Loudness{LoudnessMeasure::TruePeak, -1.0, false}));
  EXPECT_EQ(read->items[0].sync_s, 0.25);
  EXPECT_FALSE(read->items[1].loudness);
  EXPECT_FALSE(read->items[1].sync_s);
  EXPECT_EQ(read->items[2].loudness, (Loudness{LoudnessMeasure::LufsI, std::nullopt, true}));
  EXPECT_EQ(read->options.loudness, (Loudness{LoudnessMeasure::LufsI, -23.0, true}));
  ASSERT_EQ(read->warnings.size(), 2u);
  EXPECT_EQ(read->warnings[1],
            "items[1] (b.wav): loudness must be an object with a \"measure\" (lufs_i, lufs_m_max, lufs_s_max, rms, "
            "peak or true_peak) and a finite \"target\" or \"match\": \"replaced\"; ignored");
  EXPECT_EQ(read->warnings[0], "items[1] (b.wav): sync_s must be a finite number >= 0; ignored");
  EXPECT_EQ(shortest_part(LoudnessMeasure::LufsSMax), 3.0);
  EXPECT_EQ(shortest_part(LoudnessMeasure::LufsMMax), 0.4);
  EXPECT_EQ(shortest_part(LoudnessMeasure::Peak), 0.0);
}

}  // namespace
}  // namespace tavrel::place
