// A family of sounds spotted on events, re-rolled in place and set to a loudness, end to end:
// reaper-sim.exe with markers, regions, a grid, selected items and a time selection, read back
// in its project file's form.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>

#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

class Spot : public SendFixture {
 protected:
  void SetUp() override {}
  void begin(std::vector<std::wstring> args = {}) { start(std::move(args), std::nullopt, true); }
  void TearDown() override {
    if (!sim_ || HasFatalFailure()) return;
    std::size_t takes = 0;
    const json last = project();
    for (const json& item : last["items"]) takes += item["takes"].size();
    const Summary summary = stop();
    EXPECT_EQ(summary.live_sources, static_cast<int>(takes)) << summary.out;
    EXPECT_FALSE(summary.faults) << summary.out;
  }

  json control(const json& command) const { return json::parse(sim_->command(command.dump())); }
  json project() const {
    const json all = control({{"op", "state"}});
    return all["tabs"][all["current"].get<std::size_t>()];
  }
  void markers(const json& list) const { ASSERT_FALSE(control({{"op", "add_markers"}, {"markers", list}}).contains("error")); }
  void time_selection(double start, double end) const {
    control({{"op", "time_selection"}, {"start", start}, {"end", end}});
  }
  // A mono 48 kHz sine of this amplitude (1 kHz by default).
  std::string tone(std::wstring_view name, double seconds, double amplitude, double hz = 1000) {
    const std::wstring path = library_ + L"\\" + std::wstring(name);
    wav::Spec spec;
    spec.sample_rate = 48000;
    spec.bits = 24;
    EXPECT_TRUE(wav::write_wav(std::filesystem::path(path), spec, static_cast<std::uint64_t>(seconds * 48000),
                               wav::sine(hz, amplitude, 48000))
                    .has_value());
    return narrow(path);
  }
  json family(int n, double seconds = 0.5) {
    json items = json::array();
    for (int i = 0; i < n; ++i) {
      const std::wstring name = L"step" + std::to_wstring(i) + L".wav";
      items.push_back({{"path", sound(name, seconds)}, {"id", "step-" + std::to_string(i)}});
    }
    return items;
  }
  static std::vector<double> positions(const json& p) {
    std::vector<double> out;
    for (const json& item : p["items"]) out.push_back(item["position"].get<double>());
    return out;
  }
  static std::vector<std::string> picks(const json& p) {
    std::vector<std::string> out;
    for (const json& item : p["items"]) out.push_back(item["item_ext"].value("tavrel_pick", "?"));
    return out;
  }
  static json answer(int placed, json warnings = json::array()) {
    return {{"failed", json::array()}, {"ok", true}, {"placed", placed}, {"warnings", std::move(warnings)}};
  }
};

TEST_F(Spot, OneSoundOfTheFamilyOnEveryMarkerWithItsSyncPointOnTheMarker) {
  begin();
  json items = family(3);
  items[1]["sync_s"] = 0.2;
  prep({{"clear", true}, {"cursor", 0.0}});
  markers({{{"position", 1.0}}, {{"position", 2.0}}, {{"position", 3.0}, {"region", true}, {"end", 4.0}},
           {{"position", 4.0}}, {{"position", 5.0}}, {{"position", 9.0}}});
  time_selection(0.5, 5.0);

  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"family", "steps"}}}}), answer(4));
  const json p = project();
  EXPECT_EQ(positions(p), (std::vector<double>{1.0, 1.8, 4.0, 5.0})) << "the region and the marker at 9 are outside";
  EXPECT_EQ(picks(p), (std::vector<std::string>{"0", "1", "2", "0"}));
  EXPECT_EQ(p["items"][1]["snapoffs"], 0.2);
  EXPECT_EQ(p["items"][1]["takes"][0]["ext"]["tavrel_id"], "step-1");
  for (const json& item : p["items"]) {
    EXPECT_EQ(item["item_ext"]["tavrel_family"], "steps");
    EXPECT_EQ(item["track"], 0);
    EXPECT_EQ(item["selected"], true);
  }
  EXPECT_EQ(p["undo"].back(), "Tavrel: spot");
  EXPECT_EQ(p["undo"].size(), 2u) << "one step";
}

TEST_F(Spot, EveryEventSourceAndNoEvent) {
  begin();
  const json items = family(2, 0.25);
  struct Case {
    const char* name;
    json at;
    std::vector<double> expected;
  };
  // 120 BPM 4/4, a half-note grid: a line every second.
  control({{"op", "tempo"}, {"bpm", 120}, {"grid", 0.5}});
  for (const Case& c : {Case{"regions", "regions", {2.0, 6.0}}, Case{"grid", "grid", {1.0, 2.0, 3.0}},
                        Case{"every", {{"every_s", 0.75}}, {1.0, 1.75, 2.5, 3.25}},
                        Case{"cursor", "cursor", {0.5}}, Case{"items", "items", {3.5, 7.25}}}) {
    SCOPED_TRACE(c.name);
    prep({{"clear", true}, {"cursor", 0.5}});
    if (std::string(c.name) == "items") {
      control({{"op", "add_items"},
               {"items", {{{"track", 0}, {"position", 3.0}, {"snapoffs", 0.5}, {"file", items[0]["path"]}},
                          {{"track", 0}, {"position", 7.0}, {"snapoffs", 0.25}, {"file", items[0]["path"]}}}}});
      control({{"op", "select_items"}, {"items", {0, 1}}});
    }
    if (std::string(c.name) == "regions") {
      markers({{{"position", 2.0}, {"region", true}, {"end", 3.0}}, {{"position", 6.0}, {"region", true}, {"end", 7.0}},
               {{"position", 4.0}}});
    }
    time_selection(std::string(c.name) == "regions" || std::string(c.name) == "items" ? 0.0 : 1.0,
                   std::string(c.name) == "regions" || std::string(c.name) == "items" ? 0.0 : 4.0);
    const json got = send({{"items", items}, {"options", {{"at", c.at}, {"advance_cursor", false}}}});
    EXPECT_EQ(got, answer(static_cast<int>(c.expected.size())));
    std::vector<double> placed;
    const json p = project();
    for (const json& item : p["items"]) {
      if (item["item_ext"].contains("tavrel_family")) placed.push_back(item["position"].get<double>());
    }
    EXPECT_EQ(placed, c.expected);
  }
  prep({{"clear", true}});
  time_selection(0, 0);
  const json before = project();
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "grid"}}}}), answer(0, {"no events to spot on"}));
  EXPECT_EQ(project()["undo"], before["undo"]) << "no undo step without an event";
}

TEST_F(Spot, OnlySelectedMarkersCountWhenSomeAreSelected) {
  begin();
  const json items = family(1);
  markers({{{"position", 1.0}}, {{"position", 2.0}}, {{"position", 3.0}}});
  control({{"op", "select_markers"}, {"markers", {0, 2}}});
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}}}}), answer(2));
  EXPECT_EQ(positions(project()), (std::vector<double>{1.0, 3.0}));
}

TEST_F(Spot, WithoutREAPER7sMarkerFunctionsEveryMarkerCounts) {
  begin({L"--omit", L"GetNumRegionsOrMarkers"});
  const json items = family(1);
  markers({{{"position", 1.0}}, {{"position", 2.0}}, {{"position", 3.0}}});
  control({{"op", "select_markers"}, {"markers", {0}}});
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}}}}), answer(3));
  EXPECT_EQ(positions(project()), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(Spot, AsTakesHoldsTheWholeFamilyWithThePickActiveAndEverySyncOnTheEvent) {
  begin();
  json items = family(3, 1.0);
  items[0]["sync_s"] = 0.1;
  items[1]["sync_s"] = 0.3;
  items[2]["sync_s"] = 0.2;
  markers({{{"position", 1.0}}, {{"position", 3.0}}});
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"as_takes", true}, {"choose", "round_robin"}}}}),
            answer(2));
  const json p = project();
  ASSERT_EQ(p["items"].size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const json& item = p["items"][k];
    SCOPED_TRACE(k);
    ASSERT_EQ(item["takes"].size(), 3u);
    const int active = item["active_take"].get<int>();
    EXPECT_EQ(std::to_string(active), item["item_ext"]["tavrel_pick"].get<std::string>());
    const double snap = item.value("snapoffs", 0.0);
    EXPECT_NEAR(item["position"].get<double>() + snap, k == 0 ? 1.0 : 3.0, 1e-9);
    // Each take's own sync point plays at the snap point.
    const double syncs[] = {0.1, 0.3, 0.2};
    for (int t = 0; t < 3; ++t) EXPECT_NEAR(item["takes"][t]["startoffs"].get<double>() + snap, syncs[t], 1e-9) << t;
    EXPECT_EQ(item["item_ext"]["tavrel_id"], item["takes"][active]["ext"]["tavrel_id"]);
  }
}

TEST_F(Spot, RoundRobinContinuesAcrossSendsAndASavedProject) {
  begin();
  const json items = family(3);
  const json options = {{"at", "markers"}, {"choose", "round_robin"}, {"family", "steps"}};
  markers({{{"position", 1.0}}, {{"position", 2.0}}});
  ASSERT_EQ(send({{"items", items}, {"options", options}}), answer(2));
  ASSERT_EQ(send({{"items", items}, {"options", options}}), answer(2));
  EXPECT_EQ(picks(project()), (std::vector<std::string>{"0", "1", "2", "0"}))
      << "each send on a new track (none is selected), the second going on where the first stopped";
  // Saved and opened again: the place is in the project.
  const std::wstring saved = files_ / L"walk.json";
  std::ofstream(std::filesystem::path(saved)) << project().dump();
  control({{"op", "open_project"}, {"file", narrow(saved)}, {"ms", 0}});
  prep({{"clear", true}});
  ASSERT_EQ(send({{"items", items}, {"options", options}}), answer(2));
  EXPECT_EQ(picks(project()), (std::vector<std::string>{"1", "2"}));
}

TEST_F(Spot, TheSameSeedAndFamilyGiveTheSamePicksAndJitterWithinItsBounds) {
  begin();
  const json items = family(4);
  json list = json::array();
  for (int i = 1; i <= 12; ++i) list.push_back({{"position", i * 1.0}});
  markers(list);
  const json options = {{"at", "markers"},
                        {"choose", "random"},
                        {"no_repeat", 2},
                        {"seed", 1234},
                        {"family", "steps"},
                        {"jitter", {{"pitch_semitones", 1}, {"gain_db", 2}, {"time_ms", 10}}}};
  ASSERT_EQ(send({{"items", items}, {"options", options}}), answer(12));
  const json first = project();
  prep({{"clear", true}});
  ASSERT_EQ(send({{"items", items}, {"options", options}}), answer(12));
  const json second = project();
  EXPECT_EQ(picks(first), picks(second));
  const std::vector<std::string> p = picks(first);
  for (std::size_t k = 0; k < p.size(); ++k) {
    for (std::size_t back = 1; back <= 2 && back <= k; ++back) EXPECT_NE(p[k], p[k - back]) << k;
    const json& item = first["items"][k];
    EXPECT_EQ(item["position"], second["items"][k]["position"]);
    EXPECT_NEAR(item["position"].get<double>(), static_cast<double>(k + 1), 0.010 + 1e-12);
    const double pitch = item["takes"][0]["pitch"].get<double>();
    const double gain_db = 20 * std::log10(item["takes"][0]["volume"].get<double>());
    EXPECT_LE(std::abs(pitch), 1.0);
    EXPECT_LE(std::abs(gain_db), 2.0 + 1e-9);
  }
}

TEST_F(Spot, AnItemThatWouldStartBeforeZeroMovesThereWithAWarning) {
  begin();
  json items = family(1);
  items[0]["sync_s"] = 0.3;
  markers({{{"position", 0.1}}});
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}}}}),
            answer(1, {"step0.wav on the event at 0.1 s would start before 0; moved to 0"}));
  EXPECT_EQ(positions(project()), std::vector<double>{0.0});
}

TEST_F(Spot, AvoidOverlapMovesEventsOffEachOther) {
  begin();
  const json items = family(1, 1.0);
  markers({{{"position", 1.0}}, {{"position", 1.5}}, {{"position", 2.5}}});
  EXPECT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"avoid_overlap", true}}}}), answer(3));
  std::vector<int> tracks;
  const json p = project();
  for (const json& item : p["items"]) tracks.push_back(item["track"].get<int>());
  EXPECT_EQ(tracks, (std::vector<int>{0, 0, 1})) << "by track, then position: 1.0 and 2.5 share the first";
}

// ---- re-roll ----

TEST_F(Spot, RerollSwapsOnlyTheFamilysItemsKeepingPositionAndEdits) {
  begin();
  json items = family(3, 1.0);
  items[2] = {{"path", sound(L"long.wav", 2.0)}, {"id", "step-2"}};
  markers({{{"position", 1.0}}, {{"position", 3.0}}, {{"position", 5.0}}});
  ASSERT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"family", "steps"}}}}), answer(3));
  control({{"op", "add_items"}, {"items", {{{"track", 0}, {"position", 8.0}, {"file", items[0]["path"]}}}}});
  // The user's edits on the third item: longer, faded, quieter.
  json edited = project();
  const std::string file = narrow(files_ / L"edited.json");
  edited["items"][2]["length"] = 1.5;
  edited["items"][2]["fadein"] = 0.2;
  edited["items"][2]["volume"] = 0.5;
  edited["items"][2]["takes"][0]["volume"] = 0.25;
  std::ofstream(std::filesystem::path(widen(file))) << edited.dump();
  control({{"op", "open_project"}, {"file", file}, {"ms", 0}});
  const json before = project();

  const json got = ask({{"v", 1}, {"op", "reroll"}, {"family", "steps"}, {"seed", 5}, {"items", items}});
  EXPECT_EQ(got, json({{"ok", true}, {"result", {{"left", json::array()}, {"rerolled", 3}}}}));
  const json after = project();
  EXPECT_EQ(after["undo"].back(), "Tavrel: re-roll");
  ASSERT_EQ(after["items"].size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const json& b = before["items"][k];
    const json& a = after["items"][k];
    EXPECT_EQ(a["position"], b["position"]);
    EXPECT_EQ(a["fadein"], b["fadein"]);
    EXPECT_EQ(a["volume"], b["volume"]);
    EXPECT_EQ(a["takes"][0]["volume"], b["takes"][0]["volume"]);
    EXPECT_NE(a["item_ext"]["tavrel_pick"], b["item_ext"]["tavrel_pick"]) << "never the sound it played";
    EXPECT_NE(a["takes"][0]["file"], b["takes"][0]["file"]);
    // It never plays past the new sound.
    const double played = a["takes"][0]["startoffs"].get<double>() + a["length"].get<double>();
    const bool long_one = a["takes"][0]["ext"]["tavrel_id"] == "step-2";
    EXPECT_LE(played, (long_one ? 2.0 : 1.0) + 1e-9);
  }
  EXPECT_EQ(after["items"][3], before["items"][3]) << "not of the family";

  const json none = ask({{"v", 1}, {"op", "reroll"}, {"family", "hits"}, {"items", items}});
  EXPECT_EQ(none, json({{"code", "bad_request"}, {"message", "no items of family \"hits\""}, {"ok", false}}));
}

// A re-roll never makes two neighbours on a track play the same sound when the family has three.
TEST_F(Spot, RerollKeepsNeighboursApart) {
  begin();
  const json items = family(3, 0.5);
  json at = json::array();
  for (int k = 0; k < 12; ++k) at.push_back({{"position", 1.0 + k}});
  markers(at);
  ASSERT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"family", "steps"}, {"seed", 1}}}}), answer(12));
  ASSERT_EQ(ask({{"v", 1}, {"op", "reroll"}, {"family", "steps"}, {"seed", 2}, {"items", items}})["result"]["rerolled"], 12);
  const json after = project();
  for (std::size_t k = 1; k < 12; ++k) {
    EXPECT_NE(after["items"][k]["item_ext"]["tavrel_pick"], after["items"][k - 1]["item_ext"]["tavrel_pick"]) << k;
  }
}

TEST_F(Spot, RerollOfTheSelectedItemsOnlyAndWhatIsLeft) {
  begin();
  const json items = family(2);
  markers({{{"position", 1.0}}, {{"position", 2.0}}});
  ASSERT_EQ(send({{"items", items}, {"options", {{"at", "markers"}, {"family", "steps"}}}}), answer(2));
  control({{"op", "select_items"}, {"items", {1}}});
  const json before = project();
  json with_missing = items;
  with_missing.push_back({{"path", narrow(library_ + L"\\gone.wav")}});
  const json got =
      ask({{"v", 1}, {"op", "reroll"}, {"family", "steps"}, {"selected", true}, {"items", with_missing}});
  EXPECT_EQ(got, json({{"ok", true},
                       {"result", {{"left", {{{"reason", "gone.wav: file not found"}}}}, {"rerolled", 1}}}}));
  const json after = project();
  EXPECT_EQ(after["items"][0], before["items"][0]);
  EXPECT_EQ(picks(after), (std::vector<std::string>{"0", "0"})) << "two sounds: the other one";
}

// ---- loudness ----

// A sine's levels, worked out by hand: peak = amplitude; RMS = amplitude/sqrt(2); true peak of a
// quarter-rate sine sampled at 45 degrees = amplitude while its samples reach 0.707 of it; a
// 1 kHz sine's loudness = its RMS in dB (K-weighting gives +0.69 dB at 1 kHz, offset by -0.691).
TEST_F(Spot, EachMeasureMeetsItsTarget) {
  begin();
  struct Case {
    const char* measure;
    double target;
    double amplitude;
    double hz;
    double level;  // of the file, dB
    double tolerance;
  };
  const double a = 0.25;
  const double rms = 20 * std::log10(a / std::sqrt(2.0));
  for (const Case& c : {Case{"peak", -6, a, 1000, 20 * std::log10(a), 0.01},
                        Case{"rms", -20, a, 1000, rms, 0.01},
                        Case{"true_peak", -1, a, 12000, 20 * std::log10(a), 0.1},
                        Case{"lufs_i", -23, a, 1000, rms, 0.1},
                        Case{"lufs_m_max", -18, a, 1000, rms, 0.1},
                        Case{"lufs_s_max", -16, a, 1000, rms, 0.1}}) {
    SCOPED_TRACE(c.measure);
    prep({{"clear", true}, {"cursor", 0.0}});
    std::string file = tone(widen(std::string(c.measure) + ".wav"), 4.0, c.amplitude, c.hz);
    if (std::string(c.measure) == "true_peak") {
      // Sampled at 45 degrees: every sample at 0.707 of the amplitude.
      const std::wstring path = library_ + L"\\tp.wav";
      wav::Spec spec;
      spec.sample_rate = 48000;
      spec.bits = 32;
      spec.floating = true;
      ASSERT_TRUE(wav::write_wav(std::filesystem::path(path), spec, 48000 * 4, [&](std::uint64_t n, unsigned) {
                    return a * std::sin(std::numbers::pi / 2 * static_cast<double>(n) + std::numbers::pi / 4);
                  }).has_value());
      file = narrow(path);
    }
    const json sound = {{"path", file}, {"gain_db", -3}, {"loudness", {{"measure", c.measure}, {"target", c.target}}}};
    const json got = send({{"items", json::array({sound})}});
    EXPECT_EQ(got, answer(1));
    const double volume_db = 20 * std::log10(project()["items"][0]["takes"][0]["volume"].get<double>());
    EXPECT_NEAR(volume_db, c.target - c.level - 3, c.tolerance) << "the target, and gain_db on top";
  }
}

TEST_F(Spot, APartTooShortOrAHostWithoutTheMeasureKeepsItsGain) {
  begin();
  const std::string file = tone(L"short.wav", 1.0, 0.5);
  EXPECT_EQ(send({{"items", {{{"path", file}, {"gain_db", -2}}}},
                  {"options", {{"loudness", {{"measure", "lufs_s_max"}, {"target", -20}}}}}}),
            answer(1, {"short.wav: the part is too short for lufs_s_max (3 s needed); gain kept"}));
  EXPECT_NEAR(project()["items"][0]["takes"][0]["volume"].get<double>(), std::pow(10.0, -2.0 / 20), 1e-12);
}

TEST_F(Spot, WithoutCalculateNormalizationTheGainStays) {
  begin({L"--omit", L"CalculateNormalization"});
  const std::string file = tone(L"tone.wav", 1.0, 0.5);
  EXPECT_EQ(send({{"items", {{{"path", file}, {"loudness", {{"measure", "peak"}, {"target", -1}}}}}}}),
            answer(1, {"loudness: this REAPER cannot measure loudness (no CalculateNormalization); gains unchanged"}));
  EXPECT_EQ(project()["items"][0]["takes"][0]["volume"], 1.0);
}

TEST_F(Spot, AReplacedSourceIsMadeAsLoudAsTheTakeItReplacedPlayed) {
  begin();
  const std::string loud = tone(L"loud.wav", 2.0, 0.5);
  const std::string soft = tone(L"soft.wav", 2.0, 0.05);
  control({{"op", "add_items"},
           {"items", json::array({{{"track", 0}, {"position", 0.0}, {"length", 1.0}, {"file", loud}, {"take_volume", 0.5}}})}});
  control({{"op", "select_items"}, {"items", {0}}});
  // The old take plays 0.5 * 0.5 = -12 dBFS peak; the new file peaks at -26 dBFS.
  const json got = send({{"items", {{{"path", soft}}}},
                         {"options", {{"mode", "replace_source"}, {"loudness", {{"measure", "peak"}, {"match", "replaced"}}}}}});
  EXPECT_EQ(got, answer(1));
  const json take = project()["items"][0]["takes"][0];
  EXPECT_NEAR(take["volume"].get<double>() * 0.05, 0.25, 1e-6);
}

}  // namespace
}  // namespace tavrel::testing
