// The library's fields at work inside the stand-in host, in process, where the test can act as
// the user between requests: names, notes and colours from templates on every piece, "refresh"
// redoing them and keeping what the user changed, one undo step, and a REAPER without the
// functions an addition needs.
#include <future>

#include "api/host_api.h"
#include "api/host_text.h"
#include "extension_fixture.h"
#include "ops/dispatch.h"
#include "ops/send.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// REAPER's custom colours of the palette's entries as Windows packs them (red in the low byte),
// with the flag: DOORS is entry 14 (#800000), AMBIENCE 13 (#FFFAC8), WOOD 8 (#BFEF45).
constexpr int kDoors = 0x000080 | 0x1000000;
constexpr int kAmbience = 0xC8FAFF | 0x1000000;
constexpr int kWood = 0x45EFBF | 0x1000000;

class LibraryFieldsHostTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.model.media_dir = narrow(*temp_ / L"media");
  }
  std::string sound(std::wstring_view name, double seconds) {
    const std::wstring path = *temp_ / name;
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), seconds, 8000).has_value());
    return narrow(path);
  }
  // An operation on a connection-like thread while this (main) thread serves the queue.
  json ask(const json& request) {
    auto answer = std::async(std::launch::async, [request] { return ops::dispatch_op(request["op"], request); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
  json send(const json& payload) { return ask({{"v", 1}, {"op", "send"}, {"payload", payload}}); }
  json refresh(const json& items) { return ask({{"v", 1}, {"op", "refresh"}, {"items", items}}); }

  // The project's items in order, with what a user sees of them.
  struct Seen {
    std::string name, notes;
    int color;
    std::string record;
  };
  std::vector<Seen> seen() {
    std::vector<Seen> out;
    for (const auto& track : host().model().state().tracks) {
      for (const auto& item : track.items) {
        const auto& take = item.takes.at(static_cast<std::size_t>(item.props.active_take));
        const auto record = item.props.ext.find("tavrel_meta");
        out.push_back({take.props.name, item.props.notes, item.props.color,
                       record == item.props.ext.end() ? "" : record->second});
      }
    }
    return out;
  }
  MediaItem* item(int index) { return api::host().GetMediaItem(nullptr, index); }
  std::vector<std::string> undo_history() { return host().model().state().undo_descriptions; }

  json two_sounds() {
    return {{"items",
             {{{"path", sound(L"door.wav", 4.0)},
               {"id", "snd-door"},
               {"segments", {{{"start_s", 0}, {"end_s", 1}}, {{"start_s", 2}, {"end_s", 3}}}},
               {"meta", {{"category", "DOORS"}, {"fx_name", "Door Slam"}, {"description", "Oak"}}}},
              {{"path", sound(L"rain.wav", 2.0)},
               {"id", "snd-rain"},
               {"meta", {{"category", "AMBIENCE"}, {"fx_name", "Rain"}}}}}},
            {"options", {{"name_template", "$fx_name $n"}, {"notes_template", "$description"}, {"color_by", "category"}}}};
  }
};

TEST_F(LibraryFieldsHostTest, RefreshRedoesTheLabelsItWroteAndKeepsTheUsers) {
  ASSERT_EQ(load(), 1);
  ASSERT_EQ(send(two_sounds())["placed"], 3);
  std::vector<Seen> before = seen();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0].name, "Door Slam 1");
  EXPECT_EQ(before[1].name, "Door Slam 2");
  EXPECT_EQ(before[2].name, "Rain 1");
  EXPECT_EQ(before[0].notes, "Oak");
  EXPECT_EQ(before[2].notes, "") << "no description, no notes of its own: none";
  EXPECT_EQ(before[0].color, kDoors);
  EXPECT_EQ(before[2].color, kAmbience);
  const json record = json::parse(before[1].record);
  EXPECT_EQ(record["meta"]["fx_name"], "Door Slam");
  EXPECT_EQ(record["n"], 2);

  // The user renames the second piece, recolours the first and writes notes on the rain.
  api::set_take_string(api::host().GetActiveTake(item(1)), "P_NAME", "My door");
  api::host().SetMediaItemInfo_Value(item(0), "I_CUSTOMCOLOR", 0x123456 | 0x1000000);
  api::set_item_string(item(2), "P_NOTES", "mine");
  const std::size_t points = undo_history().size();

  const json items = {{{"id", "snd-door"}, {"meta", {{"category", "WOOD"}, {"fx_name", "Gate"}, {"description", "Pine"}}}},
                      {{"id", "snd-rain"}, {"meta", {{"category", "AMBIENCE"}, {"fx_name", "Drizzle"}}}},
                      {{"id", "snd-none"}, {"meta", {{"category", "X"}}}}};
  // Six labels follow the library (the rain's colour stays as it was), three are the user's.
  EXPECT_EQ(refresh(items), json({{"ok", true}, {"result", {{"kept", 3}, {"refreshed", 6}}}}));
  const std::vector<Seen> after = seen();
  EXPECT_EQ(after[0].name, "Gate 1");
  EXPECT_EQ(after[0].notes, "Pine");
  EXPECT_EQ(after[0].color, 0x123456 | 0x1000000) << "the user's colour";
  EXPECT_EQ(after[1].name, "My door") << "the user's name";
  EXPECT_EQ(after[1].notes, "Pine");
  EXPECT_EQ(after[1].color, kWood);
  EXPECT_EQ(after[2].name, "Drizzle 1");
  EXPECT_EQ(after[2].notes, "mine") << "the user's notes";
  EXPECT_EQ(after[2].color, kAmbience);
  EXPECT_EQ(json::parse(after[1].record)["meta"]["category"], "WOOD") << "the item keeps the fields sent now";
  ASSERT_EQ(undo_history().size(), points + 1);
  EXPECT_EQ(undo_history().back(), "Tavrel: refresh");

  // The same fields again change nothing: the same counts, no undo step.
  EXPECT_EQ(refresh(items)["result"], json({{"kept", 3}, {"refreshed", 6}}));
  EXPECT_EQ(undo_history().size(), points + 1);
  // A later refresh still tells the bridge's labels from the user's.
  EXPECT_EQ(refresh({{{"id", "snd-door"}, {"meta", {{"fx_name", "Latch"}}}}})["result"],
            json({{"kept", 2}, {"refreshed", 4}}));
  EXPECT_EQ(seen()[0].name, "Latch 1");
  EXPECT_EQ(seen()[0].notes, "") << "notes that came from the library go with it";
  EXPECT_EQ(seen()[1].color, 0) << "and so does the colour";
  EXPECT_EQ(seen()[1].name, "My door");

  // An undo puts the labels back as they were before that refresh.
  api::optional_host().Undo_DoUndo2(nullptr);
  EXPECT_EQ(seen()[0].name, "Gate 1");
  EXPECT_EQ(seen()[1].color, kWood);
}

TEST_F(LibraryFieldsHostTest, RefreshWithNothingToDoAnswersNothing) {
  ASSERT_EQ(load(), 1);
  // Items placed without templates keep no record: there is nothing to refresh.
  ASSERT_EQ(send({{"items", {{{"path", sound(L"kick.wav", 1.0)}, {"id", "snd-kick"}}}}})["placed"], 1);
  EXPECT_TRUE(seen()[0].record.empty()) << "a send without the additions writes nothing new";
  const std::size_t points = undo_history().size();
  EXPECT_EQ(refresh({{{"id", "snd-kick"}, {"meta", {{"fx_name", "Kick"}}}}}),
            json({{"ok", true}, {"result", {{"kept", 0}, {"refreshed", 0}}}}));
  EXPECT_EQ(refresh(json::array())["result"], json({{"kept", 0}, {"refreshed", 0}}));
  EXPECT_EQ(undo_history().size(), points);
  EXPECT_EQ(ask({{"v", 1}, {"op", "refresh"}, {"items", {{{"id", "a"}}}}}),
            json({{"code", "bad_request"},
                  {"message", "refresh needs \"items\": an array of objects with a non-empty \"id\" string and a "
                              "\"meta\" object"},
                  {"ok", false}}));
}

// $n is the piece's place in its sound, also when REAPER could not make an earlier piece.
TEST_F(LibraryFieldsHostTest, PieceNumbersStayWhenAnEarlierPieceFails) {
  ASSERT_EQ(load(), 1);
  host().model().fail_call("AddMediaItemToTrack");
  const json got = send(two_sounds());
  EXPECT_EQ(got["placed"], 2);
  EXPECT_EQ(got["failed"].size(), 1u);
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[0].name, "Door Slam 2");
  EXPECT_EQ(json::parse(seen()[0].record)["n"], 2);
  EXPECT_EQ(seen()[1].name, "Rain 1");
}

// A take mode labels the new take; the record follows that take, whichever plays.
TEST_F(LibraryFieldsHostTest, TemplatesNameTheNewTakeOfASelectedItem) {
  ASSERT_EQ(load(), 1);
  ASSERT_EQ(send({{"items", {{{"path", sound(L"old.wav", 2.0)}}}}})["placed"], 1);
  api::host().SetMediaItemSelected(item(0), true);
  json payload = two_sounds();
  payload["items"].erase(1);
  payload["options"]["mode"] = "new_take";
  ASSERT_EQ(send(payload), json({{"failed", json::array()}, {"ok", true}, {"placed", 1}, {"warnings", json::array()}}));
  EXPECT_EQ(seen()[0].name, "Door Slam 1");
  EXPECT_EQ(seen()[0].color, kDoors);
  EXPECT_EQ(refresh({{{"id", "snd-door"}, {"meta", {{"fx_name", "Gate"}, {"category", "WOOD"}}}}})["result"],
            json({{"kept", 0}, {"refreshed", 3}}));
  EXPECT_EQ(seen()[0].name, "Gate 1");
  // The user makes the old take active again: the take the bridge named is still the bridge's,
  // and so are the item's notes and colour.
  api::host().SetMediaItemInfo_Value(item(0), "I_CURTAKE", 0);
  EXPECT_EQ(refresh({{{"id", "snd-door"}, {"meta", {{"fx_name", "Latch"}}}}})["result"],
            json({{"kept", 0}, {"refreshed", 3}}));
  const auto& takes = host().model().state().tracks[0].items[0].takes;
  EXPECT_EQ(takes[0].props.name, "old.wav");
  EXPECT_EQ(takes[1].props.name, "Latch 1");
  EXPECT_EQ(seen()[0].color, 0);

  // Another sound replaces the source of the active take: the record left is the old sound's,
  // which neither id refreshes any more.
  ASSERT_EQ(send({{"items", {{{"path", sound(L"other.wav", 1.0)}, {"id", "snd-other"}}}},
                  {"options", {{"mode", "replace_source"}}}})["placed"],
            1);
  for (const char* id : {"snd-door", "snd-other"}) {
    EXPECT_EQ(refresh({{{"id", id}, {"meta", {{"fx_name", "X"}, {"category", "WOOD"}}}}})["result"],
              json({{"kept", 0}, {"refreshed", 0}}))
        << id;
  }
  EXPECT_EQ(seen()[0].name, "other.wav");
}

TEST_F(LibraryFieldsHostTest, WithoutTheFunctionsAnAdditionNeedsItIsLeftOutWithAWarning) {
  options_.omit = {"SetTakeMarker", "GetSetMediaTrackInfo_String", "GetMediaFileMetadata"};
  ASSERT_EQ(load(), 1);
  const json got = send({{"items",
                          {{{"path", sound(L"door.wav", 2.0)},
                            {"meta", {{"category", "DOORS"}}},
                            {"markers", {{{"at_s", 0.5}, {"name", "cue"}}}}}}},
                         {"options", {{"track_name_template", "$category"}, {"color_by", "category"}, {"position", "bwf"}}}});
  EXPECT_EQ(got["placed"], 1);
  EXPECT_EQ(got["warnings"], json({"position \"bwf\": this REAPER has no GetMediaFileMetadata; placed at the edit cursor",
                                   "markers: this REAPER has no SetTakeMarker; left out",
                                   "track_name_template: this REAPER has no GetSetMediaTrackInfo_String; left out"}));
  EXPECT_EQ(seen()[0].color, kDoors) << "what this REAPER can do is done";
  EXPECT_EQ(host().model().state().tracks[0].color, kDoors);
}

// Regions with a REAPER that lacks one of their functions: what it can do is done, and the
// answer says what was left out.
TEST_F(LibraryFieldsHostTest, WithoutARegionFunctionThatPartIsLeftOutWithAWarning) {
  const auto regions_in = [&] {
    std::vector<reaper_sim::MarkerState> out;
    for (const auto& m : host().model().state().markers) {
      if (m.region) out.push_back(m);
    }
    return out;
  };
  const json payload = {{"items", {{{"path", sound(L"door.wav", 2.0)}, {"id", "d"}}}},
                        {"options", {{"regions", {{"render_matrix", true}}}}}};
  options_.omit = {"SetRegionRenderMatrix", "SetProjectMarkerByIndex2", "SetProjectMarker4"};
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(send(payload)["warnings"],
            json({"regions.render_matrix: this REAPER has no SetRegionRenderMatrix; left out"}));
  ASSERT_EQ(regions_in().size(), 1u);
  EXPECT_TRUE(regions_in()[0].render_tracks.empty());
  // Kept in step needs SetProjectMarkerByIndex2: the item shrinks, the region stays.
  api::host().SetMediaItemSelected(item(0), true);
  const json replaced = send({{"items", {{{"path", sound(L"short.wav", 1.0)}}}}, {"options", {{"mode", "replace_source"}}}});
  EXPECT_EQ(replaced["warnings"], json({"regions: this REAPER has no SetProjectMarkerByIndex2; left out"}));
  EXPECT_EQ(regions_in()[0].end, 2.0);
}

// A REAPER with only the number-based SetProjectMarker4 still keeps the region in step.
TEST_F(LibraryFieldsHostTest, ARegionFollowsItsSoundThroughSetProjectMarker4Too) {
  options_.omit = {"SetProjectMarkerByIndex2"};
  ASSERT_EQ(load(), 1);
  ASSERT_EQ(host().model().add_markers(R"([{"position":0,"region":true,"end":0.5,"name":"user's"}])", "Insert"), "");
  EXPECT_EQ(send({{"items", {{{"path", sound(L"door.wav", 2.0)}}}}, {"options", {{"regions", true}}}})["warnings"],
            json::array());
  api::host().SetMediaItemSelected(item(0), true);
  EXPECT_EQ(send({{"items", {{{"path", sound(L"short.wav", 1.0)}}}}, {"options", {{"mode", "replace_source"}}}})["warnings"],
            json::array());
  const auto markers = host().model().state().markers;
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].name, "user's") << "left alone";
  EXPECT_EQ(markers[1].number, 2);
  EXPECT_EQ(markers[1].end, 1.0);
  EXPECT_EQ(markers[1].name, "short.wav");
}

// A REAPER whose GetSetProjectInfo_String does not know "MARKER_GUID:X".
TEST_F(LibraryFieldsHostTest, ARegionsGUIDComesFromREAPER7sHandlesWithoutMarkerGuid) {
  options_.model.marker_guid_key = false;
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(send({{"items", {{{"path", sound(L"door.wav", 2.0)}}}}, {"options", {{"regions", true}}}})["warnings"],
            json::array());
  const auto state = host().model().state();
  ASSERT_EQ(state.markers.size(), 1u);
  EXPECT_EQ(state.tracks[0].items[0].props.ext.at("tavrel_region"), state.markers[0].guid);
}

TEST_F(LibraryFieldsHostTest, WithoutAWayToARegionsGUIDTheRegionIsMadeButNotFollowed) {
  options_.model.marker_guid_key = false;
  options_.omit = {"GetRegionOrMarker"};
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(send({{"items", {{{"path", sound(L"door.wav", 2.0)}}}}, {"options", {{"regions", true}}}})["warnings"],
            json({"regions: this REAPER does not tell a region's GUID; the regions are not kept in step with their "
                  "sounds"}));
  EXPECT_EQ(host().model().state().markers.size(), 1u);
  EXPECT_FALSE(host().model().state().tracks[0].items[0].props.ext.contains("tavrel_region"));
}

}  // namespace
}  // namespace tavrel::testing
