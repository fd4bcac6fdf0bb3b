// A region per sound, end to end over the pipe: made by a send (stacked sounds sharing one),
// named, coloured and ticked in the region render matrix, reported by "used_ids", kept in step
// by "replace_source", "reroll" and "refresh" until the user edits it, and through undo; read
// back from the stand-in's project in its file form. The project always holds a marker and a
// region of the user's first, so that a region's place in the list, the number it shows and its
// GUID differ.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

// REAPER's custom colours of the palette's entries as Windows packs them (red in the low byte),
// with the flag, worked out apart from the code: FNV-1a 32 of "DOORS" is 0xa6ad858e, entry 14
// (#800000); "AMBIENCE" 0xec1dc88d, entry 13 (#FFFAC8); "FOLEY" 0x14495dcc, entry 12 (#9A6324).
constexpr int kDoors = 0x000080 | 0x1000000;
constexpr int kAmbience = 0xC8FAFF | 0x1000000;
constexpr int kFoley = 0x24639A | 0x1000000;

class Regions : public SendFixture {
 protected:
  void SetUp() override {
    start({}, std::nullopt, true);
    ASSERT_FALSE(control({{"op", "add_markers"},
                          {"markers",
                           {{{"position", 0.1}, {"name", "m"}},
                            {{"position", 20.0}, {"region", true}, {"end", 30.0}, {"name", "Scene"}}}}})
                     .contains("error"));
  }
  void TearDown() override {
    if (!sim_ || HasFatalFailure()) return;
    const Summary summary = stop();
    EXPECT_FALSE(summary.faults) << summary.out;
  }

  json control(const json& command) const { return json::parse(sim_->command(command.dump())); }
  json project() const {
    const json all = control({{"op", "state"}});
    return all["tabs"][all["current"].get<std::size_t>()];
  }
  // The project's regions other than the user's "Scene", in list order.
  json ours() const {
    json out = json::array();
    for (const json& m : project().value("markers", json::array())) {
      if (m["region"] == true && m["name"] != "Scene") out.push_back(m);
    }
    return out;
  }
  // A marker's place in the project's list, found by its GUID.
  int place_of(const std::string& guid) const {
    const json markers = project()["markers"];
    for (std::size_t i = 0; i < markers.size(); ++i) {
      if (markers[i]["guid"] == guid) return static_cast<int>(i);
    }
    return -1;
  }
  void edit_region(const std::string& guid, json edit) const {
    edit["op"] = "edit_marker";
    edit["index"] = place_of(guid);
    ASSERT_FALSE(control(edit).contains("error"));
  }
  json used_rows() const { return ask({{"v", 1}, {"op", "used_ids"}})["result"]["projects"][0]["items"]; }
  void select(std::vector<int> items) const { control({{"op", "select_items"}, {"items", items}}); }
  static json answer(int placed, json warnings = json::array()) {
    return {{"failed", json::array()}, {"ok", true}, {"placed", placed}, {"warnings", std::move(warnings)}};
  }
  static void expect_region(const json& region, double start, double end, const char* name, int color) {
    EXPECT_DOUBLE_EQ(region["position"].get<double>(), start);
    EXPECT_DOUBLE_EQ(region["end"].get<double>(), end);
    EXPECT_EQ(region["name"], name);
    EXPECT_EQ(region["color"], color);
  }
  json sound_with(std::wstring_view file, double seconds, const char* id, const char* fx_name, const char* category) {
    return {{"path", sound(file, seconds)}, {"id", id}, {"meta", {{"fx_name", fx_name}, {"category", category}}}};
  }
};

TEST_F(Regions, EachSoundGetsOneStackedSoundsShareOneAndUndoTakesThemAlong) {
  prep({{"cursor", 1.0}});
  json door = sound_with(L"door.wav", 4.0, "snd-door", "Door Slam", "DOORS");
  door["segments"] = {{{"start_s", 0}, {"end_s", 1}}, {{"start_s", 2}, {"end_s", 3}}};
  json rain = sound_with(L"rain.wav", 2.0, "snd-rain", "Rain", "AMBIENCE");
  rain["name"] = "Rain bed";
  EXPECT_EQ(
      send({{"items", {door, rain}},
            {"options",
             {{"color_by", "category"}, {"regions", {{"name_template", "$fx_name v$n"}, {"render_matrix", true}}}}}}),
      answer(3));
  json regions = ours();
  ASSERT_EQ(regions.size(), 2u);
  // The door's two pieces (1-2 and 3-4) in one region; the rain after them.
  expect_region(regions[0], 1.0, 4.0, "Door Slam v1", kDoors);
  expect_region(regions[1], 4.0, 6.0, "Rain v2", kAmbience);
  EXPECT_EQ(regions[0]["number"], 2) << "region 1 is the user's";
  EXPECT_EQ(regions[1]["number"], 3);
  for (const json& region : regions) {
    EXPECT_EQ(region["render_tracks"], json::parse(R"([{"flag":1,"track":0}])")) << "the track they play on";
  }
  json p = project();
  ASSERT_EQ(p["items"].size(), 3u);
  const std::string door_region = regions[0]["guid"], rain_region = regions[1]["guid"];
  EXPECT_EQ(p["items"][0]["item_ext"]["tavrel_region"], door_region);
  EXPECT_EQ(p["items"][1]["item_ext"]["tavrel_region"], door_region);
  EXPECT_EQ(p["items"][2]["item_ext"]["tavrel_region"], rain_region);
  EXPECT_EQ(p["undo"].back(), "Tavrel: send");

  // Stacked: one region over both, named after the first sound's take, no colour, no ticks.
  prep({{"cursor", 10.0}});
  EXPECT_EQ(send({{"items",
                   {{{"path", sound(L"hit.wav", 1.0)}, {"id", "snd-hit"}, {"name", "Hit"}},
                    {{"path", sound(L"tail.wav", 3.0)}, {"id", "snd-tail"}}}},
                  {"options", {{"stack", "vertical"}, {"regions", json::object()}}}}),
            answer(2));
  regions = ours();
  ASSERT_EQ(regions.size(), 3u);
  expect_region(regions[2], 10.0, 13.0, "Hit", 0);
  EXPECT_FALSE(regions[2].contains("render_tracks"));
  const std::string stack_region = regions[2]["guid"];

  // A send without regions makes none, and "used_ids" reports no region for its item.
  prep({{"cursor", 40.0}});
  EXPECT_EQ(send({{"items", {{{"path", sound(L"plain.wav", 1.0)}, {"id", "snd-plain"}}}}}), answer(1));
  EXPECT_EQ(ours().size(), 3u);
  json rows = used_rows();
  ASSERT_EQ(rows.size(), 6u);
  std::map<std::string, json> region_of;
  for (const json& row : rows) region_of[row["id"]] = row.contains("region") ? row["region"] : json();
  EXPECT_EQ(region_of["snd-door"], door_region);
  EXPECT_EQ(region_of["snd-rain"], rain_region);
  EXPECT_EQ(region_of["snd-hit"], stack_region);
  EXPECT_EQ(region_of["snd-tail"], stack_region);
  EXPECT_EQ(region_of["snd-plain"], json()) << "no member at all: the row keeps its old form";

  // Undo takes the stacked sounds' region with them; redo brings it back with its GUID.
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  EXPECT_EQ(ours().size(), 2u);
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40030}});
  regions = ours();
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[2]["guid"], stack_region);

  // A region the user deleted is no longer reported.
  edit_region(rain_region, {{"delete", true}});
  rows = used_rows();
  for (const json& row : rows) {
    if (row["id"] == "snd-rain") {
      EXPECT_FALSE(row.contains("region")) << row;
    }
  }
}

TEST_F(Regions, ReplaceSourceKeepsItInStepUntilTheUserRenamesOrMovesIt) {
  EXPECT_EQ(send({{"items", {sound_with(L"door.wav", 2.0, "d1", "Door", "DOORS")}},
                  {"options", {{"color_by", "category"}, {"regions", {{"name_template", "$fx_name"}}}}}}),
            answer(1));
  const std::string guid = ours()[0]["guid"];
  select({0});

  // A shorter sound: the item and its region shrink, and the region is named and coloured
  // after the new sound with the template it was made with.
  EXPECT_EQ(send({{"items", {sound_with(L"rain.wav", 1.0, "r1", "Rain", "AMBIENCE")}},
                  {"options", {{"mode", "replace_source"}, {"color_by", "category"}}}}),
            answer(1));
  json p = project();
  EXPECT_EQ(p["undo"].back(), "Tavrel: replace source");
  EXPECT_EQ(p["items"][0]["length"], 1.0);
  ASSERT_EQ(ours().size(), 1u);
  expect_region(ours()[0], 0.0, 1.0, "Rain", kAmbience);
  EXPECT_EQ(ours()[0]["guid"], guid);
  EXPECT_EQ(used_rows()[0]["region"], guid);

  // Renamed by the user: the name stays, the bounds still follow.
  edit_region(guid, {{"name", "Mine"}});
  EXPECT_EQ(send({{"items", {sound_with(L"steps.wav", 0.5, "s1", "Steps", "FOLEY")}},
                  {"options", {{"mode", "replace_source"}, {"color_by", "category"}}}}),
            answer(1));
  expect_region(ours()[0], 0.0, 0.5, "Mine", kFoley);

  // Moved by the user: the bounds stay where the user put them.
  edit_region(guid, {{"end", 3.0}});
  EXPECT_EQ(send({{"items", {sound_with(L"tick.wav", 0.25, "t1", "Tick", "FOLEY")}},
                  {"options", {{"mode", "replace_source"}}}}),
            answer(1));
  EXPECT_EQ(project()["items"][0]["length"], 0.25);
  expect_region(ours()[0], 0.0, 3.0, "Mine", kFoley);
}

TEST_F(Regions, NewTakesOnStackedItemsShareANewRegionTickingBothTracks) {
  prep({{"tracks", 2}});
  const std::string old = sound(L"old.wav", 2.0);
  control({{"op", "add_items"},
           {"items",
            {{{"track", 0}, {"position", 5.0}, {"length", 2.0}, {"file", old}},
             {{"track", 1}, {"position", 5.0}, {"length", 2.0}, {"file", old}}}},
           {"undo", "user"}});
  select({0, 1});
  EXPECT_EQ(send({{"items",
                   {{{"path", sound(L"a.wav", 1.0)}, {"id", "a"}, {"name", "Layer A"}},
                    {{"path", sound(L"b.wav", 1.5)}, {"id", "b"}}}},
                  {"options", {{"mode", "new_take"}, {"regions", {{"render_matrix", true}}}}}}),
            answer(2));
  ASSERT_EQ(ours().size(), 1u);
  expect_region(ours()[0], 5.0, 6.5, "Layer A", 0);
  EXPECT_EQ(ours()[0]["render_tracks"], json::parse(R"([{"flag":1,"track":0},{"flag":1,"track":1}])"));
  EXPECT_EQ(project()["undo"].back(), "Tavrel: new take");
}

TEST_F(Regions, RerollNamesEachEventsRegionAfterItsNewSound) {
  prep({{"time_sel", {0.5, 5.0}}});  // the markers at 1 and 3 s, not the user's
  ASSERT_FALSE(
      control({{"op", "add_markers"}, {"markers", {{{"position", 1.0}}, {{"position", 3.0}}}}}).contains("error"));
  const json family = {sound_with(L"a.wav", 1.0, "a", "Step A", "FOLEY"),
                       sound_with(L"b.wav", 0.5, "b", "Step B", "FOLEY")};
  EXPECT_EQ(send({{"items", family},
                  {"options", {{"at", "markers"}, {"family", "steps"}, {"regions", {{"name_template", "$fx_name"}}}}}}),
            answer(2));
  json regions = ours();
  ASSERT_EQ(regions.size(), 2u);
  expect_region(regions[0], 1.0, 2.0, "Step A", 0);
  expect_region(regions[1], 3.0, 3.5, "Step B", 0);

  const json got = ask({{"v", 1}, {"op", "reroll"}, {"family", "steps"}, {"seed", 3}, {"items", family}});
  EXPECT_EQ(got, json({{"ok", true}, {"result", {{"left", json::array()}, {"rerolled", 2}}}}));
  EXPECT_EQ(project()["undo"].back(), "Tavrel: re-roll");
  regions = ours();
  ASSERT_EQ(regions.size(), 2u);
  // Each event got the other sound: the shorter one shortens its item and its region; the longer
  // one never lengthens an item.
  expect_region(regions[0], 1.0, 1.5, "Step B", 0);
  expect_region(regions[1], 3.0, 3.5, "Step A", 0);
}

TEST_F(Regions, RefreshRenamesAndRecoloursWhatTheUserLeft) {
  EXPECT_EQ(send({{"items",
                   {sound_with(L"a.wav", 1.0, "snd-a", "Door", "DOORS"),
                    sound_with(L"b.wav", 1.0, "snd-b", "Gate", "DOORS")}},
                  {"options", {{"color_by", "category"}, {"regions", {{"name_template", "$fx_name"}}}}}}),
            answer(2));
  const std::string second = ours()[1]["guid"];
  edit_region(second, {{"name", "Gate (mine)"}});

  const json got = ask({{"v", 1},
                        {"op", "refresh"},
                        {"items",
                         {{{"id", "snd-a"}, {"meta", {{"fx_name", "Rain"}, {"category", "AMBIENCE"}}}},
                          {{"id", "snd-b"}, {"meta", {{"fx_name", "Steps"}, {"category", "FOLEY"}}}}}}});
  // Refreshed: both items' colours, the first region's name and colour, the second's colour;
  // kept: the second region's name.
  EXPECT_EQ(got, json({{"ok", true}, {"result", {{"kept", 1}, {"refreshed", 5}}}}));
  json regions = ours();
  expect_region(regions[0], 0.0, 1.0, "Rain", kAmbience);
  expect_region(regions[1], 1.0, 2.0, "Gate (mine)", kFoley);
  EXPECT_EQ(project()["undo"].back(), "Tavrel: refresh");

  // Nothing left to do: no undo point.
  const std::size_t points = project()["undo"].size();
  EXPECT_EQ(ask({{"v", 1},
                 {"op", "refresh"},
                 {"items", {{{"id", "snd-a"}, {"meta", {{"fx_name", "Rain"}, {"category", "AMBIENCE"}}}}}}}),
            json({{"ok", true}, {"result", {{"kept", 0}, {"refreshed", 3}}}}));
  EXPECT_EQ(project()["undo"].size(), points);
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  expect_region(ours()[0], 0.0, 1.0, "Door", kDoors);
}

TEST_F(Regions, UnusableValuesAreIgnoredWithAWarning) {
  const std::string a = sound(L"a.wav", 1.0);
  EXPECT_EQ(send({{"items", {{{"path", a}}}}, {"options", {{"regions", 5}}}}),
            answer(1, {"options.regions must be an object; ignored"}));
  EXPECT_EQ(send({{"items", {{{"path", a}}}}, {"options", {{"regions", {{"render_matrix", "yes"}}}}}}),
            answer(1, {"options.regions.render_matrix must be true or false; ignored"}));
  const json regions = ours();
  ASSERT_EQ(regions.size(), 1u) << "the second still makes its region";
  EXPECT_FALSE(regions[0].contains("render_tracks"));
}

}  // namespace
}  // namespace tavrel::testing
