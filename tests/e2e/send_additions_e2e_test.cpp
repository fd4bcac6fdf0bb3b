// The optional additions of "send" end to end: what was auditioned (notes, fades, gain, pitch),
// new takes and replaced sources in the selected items, the time selection and avoid_overlap,
// read back from the stand-in's project in its file form.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

class SendAdditions : public SendFixture {
 protected:
  void SetUp() override { start({}, std::nullopt, true); }

  // Every source is owned by exactly one take when the host stops, none destroyed twice, no misuse.
  void TearDown() override {
    if (!sim_ || HasFatalFailure()) return;
    std::size_t takes = 0;
    const json last = project();
    for (const json& item : last["items"]) takes += item["takes"].size();
    const Summary summary = stop();
    EXPECT_EQ(summary.live_sources, static_cast<int>(takes)) << summary.out;
    EXPECT_FALSE(summary.faults) << summary.out;
  }

  std::string sound(std::wstring_view name, double seconds) { return SendFixture::sound(name, seconds, 8000); }

  json control(const json& command) const { return json::parse(sim_->command(command.dump())); }
  json project() const {
    const json all = control({{"op", "state"}});
    return all["tabs"][all["current"].get<std::size_t>()];
  }
  // Material of the user's: items in the project file's form.
  void add_items(const json& items) const { control({{"op", "add_items"}, {"items", items}, {"undo", "user"}}); }
  void time_selection(double start, double end) const {
    control({{"op", "time_selection"}, {"start", start}, {"end", end}});
  }

  static json answer(int placed, json failed = json::array(), json warnings = json::array()) {
    return {{"failed", std::move(failed)}, {"ok", true}, {"placed", placed}, {"warnings", std::move(warnings)}};
  }
  std::string copy_of(std::wstring_view name) const { return narrow(media_ + L"\\" + std::wstring(name)); }
};

TEST_F(SendAdditions, WhatWasAuditionedLandsOnEveryPieceAndInvalidValuesAreNamed) {
  const std::string door = sound(L"door.wav", 4.0);
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}, {"cursor", 1.0}});

  const json got = send(
      {{"items",
        {{{"path", door},
          {"notes", "Door, wood\nslow close\r\nsoft"},
          {"segments", {{{"start_s", 0.0}, {"end_s", 1.0}}, {{"start_s", 2.0}, {"end_s", 2.5}}}},
          {"fade_in_s", 0.1},
          {"fade_out_s", 5.0},
          {"fade_shape", 3},
          {"gain_db", -6.0},
          {"pitch_semitones", 60},
          {"preserve_pitch", true}},
         {{"path", kick}, {"fade_in_s", -1}, {"fade_shape", 9}, {"gain_db", "loud"}, {"notes", 3}}}},
       {"options", {{"segments_layout", "close"}}}});
  EXPECT_EQ(got, answer(3, json::array(),
                        {"items[1] (kick.wav): notes must be a string without a NUL character; ignored",
                         "items[1] (kick.wav): fade_in_s must be a finite number >= 0; ignored",
                         "items[1] (kick.wav): fade_shape must be an integer from 0 to 6; ignored",
                         "items[1] (kick.wav): gain_db must be a finite number; ignored"}));

  const json items = project()["items"];
  ASSERT_EQ(items.size(), 3u) << items.dump();
  const double lengths[] = {1.0, 0.5};
  for (int k = 0; k < 2; ++k) {
    const json& piece = items[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(piece["notes"], "Door, wood\r\nslow close\r\nsoft") << "REAPER breaks lines at CR LF only";
    EXPECT_DOUBLE_EQ(piece["length"].get<double>(), lengths[k]);
    EXPECT_DOUBLE_EQ(piece["fadein"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(piece["fadeout"].get<double>(), lengths[k] / 2) << "at most half the piece";
    EXPECT_EQ(piece["fadein_shape"], 3);
    EXPECT_EQ(piece["fadeout_shape"], 3);
    const json& take = piece["takes"][0];
    EXPECT_NEAR(take["volume"].get<double>(), 0.501187, 1e-6);
    EXPECT_EQ(take["pitch"], 48.0) << "clamped";
    EXPECT_EQ(take["preserve_pitch"], true);
  }
  // The invalid values change nothing of what a send without them gives.
  const json& plain = items[2];
  EXPECT_EQ(plain["notes"], "");
  EXPECT_EQ(plain["fadein"], 0.0) << "the stand-in's default fades are cleared as always";
  EXPECT_EQ(plain["fadeout"], 0.0);
  EXPECT_EQ(plain["fadein_shape"], 1) << "no fade member given: REAPER's shape stays";
  EXPECT_EQ(plain["takes"][0]["volume"], 1.0);
  EXPECT_EQ(plain["takes"][0]["pitch"], 0.0);
  EXPECT_EQ(plain["takes"][0]["preserve_pitch"], false);
}

TEST_F(SendAdditions, NewTakesGoToTheSelectedItemsInOrderCyclingTheSounds) {
  const std::string a = sound(L"a.wav", 2.0);
  const std::string b = sound(L"b.wav", 2.0);
  const std::string old = sound(L"old.wav", 3.0);
  prep({{"clear", true}, {"tracks", 2}, {"cursor", 9.0}});
  add_items({{{"track", 1}, {"position", 0.0}, {"length", 3.0}, {"file", old}, {"fadein", 0.5}},
             {{"track", 0}, {"position", 4.0}, {"length", 1.5}, {"file", old}, {"item_ext", {{"tavrel_id", "old"}}}},
             {{"track", 0}, {"position", 1.0}, {"length", 3.0}, {"file", old}}});
  control({{"op", "select_items"}, {"items", {0, 1, 2}}});

  const json got = send({{"items",
                          {{{"path", a}, {"id", "id-a"}, {"name", "A"}, {"start_s", 0.5}, {"gain_db", 6}},
                           {{"path", b}, {"segments", {{{"start_s", 1.25}, {"end_s", 1.5}}}}}}},
                         {"options", {{"mode", "new_take"}, {"time_selection", "fit"}, {"avoid_overlap", true}}}});
  EXPECT_EQ(got, answer(3));

  const json p = project();
  EXPECT_EQ(p["undo"].back(), "Tavrel: new take");
  EXPECT_EQ(p["cursor"], 9.0) << "the cursor stays";
  const json& items = p["items"];  // track by track, then by position: the order of selection
  ASSERT_EQ(items.size(), 3u);
  const struct {
    double position, length;
    const char* name;
    const char* file;
    double offset;
    const char* id;  // on the take and the item; "" = none
  } want[] = {{1.0, 1.5, "A", "a.wav", 0.5, "id-a"}, {4.0, 0.75, "b.wav", "b.wav", 1.25, ""},
              {0.0, 1.5, "A", "a.wav", 0.5, "id-a"}};  // shortened to what the sound has from its offset
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& item = items[i];
    EXPECT_EQ(item["position"], want[i].position) << "the item stays where it was";
    EXPECT_EQ(item["length"], want[i].length);
    EXPECT_EQ(item["selected"], true);
    ASSERT_EQ(item["takes"].size(), 2u);
    EXPECT_EQ(item["active_take"], 1) << "the new take plays";
    EXPECT_EQ(item["takes"][0]["file"], old);
    const json& take = item["takes"][1];
    EXPECT_EQ(take["name"], want[i].name);
    EXPECT_EQ(take["file"], copy_of(widen(want[i].file)));
    EXPECT_EQ(take["startoffs"], want[i].offset);
    EXPECT_EQ(take["preserve_pitch"], false);
    const json id = *want[i].id != '\0' ? json{{"tavrel_id", want[i].id}} : json::object();
    EXPECT_EQ(take["ext"], id);
    EXPECT_EQ(item["item_ext"], id) << "the item names what it plays now";
  }
  EXPECT_NEAR(items[0]["takes"][1]["volume"].get<double>(), 1.995262, 1e-6);
  EXPECT_EQ(items[2]["fadein"], 0.5) << "the item keeps its fades";
}

TEST_F(SendAdditions, ReplaceSourceSwapsTheActiveTakesSoundAndKeepsTheItem) {
  const std::string variation = sound(L"door 2.wav", 2.0);
  const std::string old = sound(L"door 1.wav", 2.0);
  const std::string other = sound(L"other.wav", 2.0);
  prep({{"clear", true}, {"tracks", 1}});
  add_items({{{"track", 0},
              {"position", 2.0},
              {"length", 1.5},
              {"fadein", 0.25},
              {"fadeout_shape", 4},
              {"notes", "kept"},
              {"takes",
               {{{"file", other}, {"name", "other"}},
                {{"file", old}, {"name", "Door 1"}, {"volume", 0.5}, {"pitch", 2.0}, {"ext", {{"tavrel_id", "d1"}}}}}},
              {"active_take", 1}}});
  control({{"op", "select_items"}, {"items", {0}}});

  EXPECT_EQ(send({{"items", {{{"path", variation}, {"start_s", 0.25}, {"rate", 2.0}, {"id", "d2"}}}},
                  {"options", {{"mode", "replace_source"}}}}),
            answer(1));
  const json p = project();
  EXPECT_EQ(p["undo"].back(), "Tavrel: replace source");
  const json& item = p["items"][0];
  EXPECT_EQ(item["position"], 2.0);
  EXPECT_EQ(item["length"], 0.875) << "1.75 s of the file from 0.25 at rate 2, once";
  EXPECT_EQ(item["fadein"], 0.25);
  EXPECT_EQ(item["fadeout_shape"], 4);
  EXPECT_EQ(item["notes"], "kept");
  EXPECT_EQ(item["active_take"], 1);
  ASSERT_EQ(item["takes"].size(), 2u);
  EXPECT_EQ(item["takes"][0]["file"], other) << "the other take is left alone";
  const json& take = item["takes"][1];
  EXPECT_EQ(take["file"], copy_of(L"door 2.wav"));
  EXPECT_EQ(take["name"], "door 2.wav");
  EXPECT_EQ(take["startoffs"], 0.25);
  EXPECT_EQ(take["playrate"], 2.0);
  EXPECT_EQ(take["volume"], 0.5) << "the user's gain stays when the sound gives none";
  EXPECT_EQ(take["pitch"], 2.0);
  EXPECT_EQ(take["ext"], json({{"tavrel_id", "d2"}}));
  EXPECT_EQ(item["item_ext"], json({{"tavrel_id", "d2"}}));
  // The old source was released: TearDown counts one live source per take.
}

TEST_F(SendAdditions, WithoutASelectedItemEverySoundFailsAndNothingChanges) {
  const std::string a = sound(L"a.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}});
  const json before = project();
  for (const char* mode : {"new_take", "replace_source"}) {
    EXPECT_EQ(send({{"items", {{{"path", a}}, {{"path", a}}}}, {"options", {{"mode", mode}}}}),
              answer(0, {{{"path", a}, {"reason", "no selected item"}}, {{"path", a}, {"reason", "no selected item"}}}))
        << mode;
  }
  EXPECT_EQ(project(), before) << "no item, no undo step";
  EXPECT_EQ(ask_text(send_request({{"items", {{{"path", a}}}}, {"options", {{"mode", "take"}}}})),
            R"({"code":"bad_request","message":"unknown mode \"take\"","ok":false})"
            "\n");
  EXPECT_EQ(files_in(media_), std::vector<std::wstring>{L"a.wav"}) << "a bad mode copies nothing";
}

TEST_F(SendAdditions, TheTimeSelectionPlacesFitsOrLoops) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  struct Case {
    const char* use;
    std::vector<std::array<double, 3>> items;  // track, position, length
    json failed;
    bool loop;
  };
  const Case cases[] = {
      {"start", {{0, 2.0, 1.0}, {0, 3.5, 1.0}}, json::array(), false},
      {"fit", {{0, 2.0, 1.0}}, {{{"path", b}, {"reason", "outside the time selection"}}}, false},
      {"loop", {{0, 2.0, 1.5}, {1, 2.0, 1.5}}, json::array(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    prep({{"clear", true}, {"cursor", 7.0}});
    time_selection(2.0, 3.5);
    const json got =
        send({{"items", {{{"path", a}}, {{"path", b}}}}, {"options", {{"time_selection", c.use}, {"gap_s", 0.5}}}});
    EXPECT_EQ(got, answer(static_cast<int>(c.items.size()), c.failed));
    const json p = project();
    EXPECT_EQ(p["cursor"], 3.5) << "the cursor ends at the selection's end";
    ASSERT_EQ(p["items"].size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(p["items"][i]["track"], c.items[i][0]);
      EXPECT_EQ(p["items"][i]["position"], c.items[i][1]);
      EXPECT_EQ(p["items"][i]["length"], c.items[i][2]);
      EXPECT_EQ(p["items"][i]["loop"], c.loop);
    }
  }
  // Without a selection: at the cursor, as before, and said so.
  prep({{"clear", true}, {"cursor", 7.0}, {"time_sel", nullptr}});
  EXPECT_EQ(send({{"items", {{{"path", a}}}}, {"options", {{"time_selection", "loop"}}}}),
            answer(1, json::array(),
                   {"time_selection \"loop\": there is no time selection; placed at the edit cursor"}));
  const json p = project();
  EXPECT_EQ(p["items"][0]["position"], 7.0);
  EXPECT_EQ(p["items"][0]["loop"], false);
  EXPECT_EQ(p["cursor"], 8.0);
}

TEST_F(SendAdditions, AvoidOverlapMovesASoundToTheNextFreeTrack) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  const std::string old = sound(L"old.wav", 5.0);
  prep({{"clear", true}, {"tracks", 3}, {"select", 0}, {"cursor", 1.0}});
  // Track 0 busy at 0..2, track 1 free, track 2 busy at 0..5; an item that only touches is no overlap.
  add_items({{{"track", 0}, {"position", 0.0}, {"length", 2.0}, {"file", old}},
             {{"track", 1}, {"position", 2.0}, {"length", 1.0}, {"file", old}},
             {{"track", 2}, {"position", 0.0}, {"length", 5.0}, {"file", old}}});

  EXPECT_EQ(send({{"items", {{{"path", a}}, {{"path", b}}}},
                  {"options", {{"stack", "vertical"}, {"avoid_overlap", true}}}}),
            answer(2));
  const json p = project();
  EXPECT_EQ(p["tracks"].size(), 4u) << "one track appended";
  std::vector<std::pair<int, std::string>> placed;
  for (const json& item : p["items"]) {
    if (item["takes"][0]["file"] != old) placed.emplace_back(item["track"].get<int>(), item["takes"][0]["name"].get<std::string>());
  }
  // a: track 0 is busy, track 1 free from 1 to 2. b: its lane (track 1) now holds a, track 2 is busy.
  EXPECT_EQ(placed, (std::vector<std::pair<int, std::string>>{{1, "a.wav"}, {3, "b.wav"}}));
}

// Edges that meet are compared within a microsecond: the sums that place pieces differ in their
// last bits from the cursor a send leaves (0.1 + 0.2 + 0.3 against 0.1 + 0.5).
TEST_F(SendAdditions, EdgesThatMeetAreTheSameEdge) {
  const std::string a = sound(L"a.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"select", 0}, {"cursor", 0.1}});
  const json segmented = {{"path", a}, {"segments", {{{"start_s", 0.0}, {"end_s", 0.1}}, {{"start_s", 0.2}, {"end_s", 0.5}}}}};
  for (int send_number = 0; send_number < 2; ++send_number) {
    EXPECT_EQ(send({{"items", {segmented}}, {"options", {{"avoid_overlap", true}}}}), answer(2)) << send_number;
  }
  json p = project();
  ASSERT_EQ(p["items"].size(), 4u);
  for (const json& item : p["items"]) EXPECT_EQ(item["track"], 0) << "the second send follows the first on its track";
  EXPECT_EQ(p["tracks"].size(), 1u);

  // 0.3 + 0.6 falls 1.1e-16 s short of the selection's end: that piece is outside it.
  prep({{"clear", true}, {"cursor", 0.0}});
  time_selection(0.3, 0.9);
  EXPECT_EQ(send({{"items",
                   {{{"path", a}, {"segments", {{{"start_s", 0.0}, {"end_s", 0.1}}, {{"start_s", 0.6}, {"end_s", 0.7}}}}}}},
                  {"options", {{"time_selection", "fit"}}}}),
            answer(1, {{{"path", a}, {"reason", "outside the time selection"}}}));
  p = project();
  ASSERT_EQ(p["items"].size(), 1u);
  EXPECT_DOUBLE_EQ(p["items"][0]["length"].get<double>(), 0.1);
}

TEST_F(SendAdditions, CapabilitiesListEveryAddition) {
  const json got = ask({{"v", 1}, {"op", "capabilities"}});
  EXPECT_EQ(got["result"]["features"],
            json({"avoid_overlap", "bwf", "colors", "fades", "gain", "loudness", "mode_new_take", "mode_replace_source",
                  "notes", "pitch", "regions", "reroll", "spot", "take_markers", "templates", "time_selection"}));
  EXPECT_EQ(got["result"]["ops"], json({"capabilities", "drop_arm", "drop_copies", "drop_disarm", "drop_point_class",
                                        "hello", "manifest", "refresh", "relink", "reroll", "send", "show_in_project",
                                        "used_ids"}));
}

}  // namespace
}  // namespace tavrel::testing
