// The stand-in's markers and regions, grid and extended state through the host functions the
// extension gets: REAPER's list order and numbering, REAPER 7's selection and handles, undo,
// and the project file.
#include <fstream>

#include "sim_fixture.h"

namespace tavrel::testing {
namespace {

class SimMarkers : public SimTest {};

TEST_F(SimMarkers, ListOrderNumbersAndSelectionAsREAPERGivesThem) {
  start();
  reaper_sim::Model& m = model();
  EXPECT_EQ(m.AddProjectMarker2(nullptr, false, 3.0, 0, "C", -1, 0), 1);
  EXPECT_EQ(m.AddProjectMarker2(nullptr, true, 1.0, 2.0, "Intro", -1, 0x1000000 | 0x00FF00), 1)
      << "regions are numbered apart from markers";
  EXPECT_EQ(m.AddProjectMarker2(nullptr, false, 2.0, 0, "B", 1, 0), 2) << "a number in use gives the lowest free one";
  EXPECT_EQ(m.AddProjectMarker2(nullptr, false, 0.5, 0, "A", 7, 0), 7);
  ASSERT_EQ(api().GetNumRegionsOrMarkers(nullptr), 4);

  struct Seen {
    bool region;
    double position, end;
    std::string name;
    int number;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  int next = 0;
  bool region = false;
  double position = 0, end = 0;
  const char* name = nullptr;
  int number = 0, color = 0;
  while ((next = api().EnumProjectMarkers3(nullptr, next, &region, &position, &end, &name, &number, &color)) > 0) {
    seen.push_back({region, position, end, name, number});
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{false, 0.5, 0, "A", 7}, {true, 1.0, 2.0, "Intro", 1}, {false, 2.0, 0, "B", 2},
                                     {false, 3.0, 0, "C", 1}}))
      << "by position; a marker's end reads 0";

  ProjectMarker* intro = api().GetRegionOrMarker(nullptr, 1, "");
  ASSERT_NE(intro, nullptr);
  const auto value = [&](ProjectMarker* p, const char* key) { return api().GetRegionOrMarkerInfo_Value(nullptr, p, key); };
  EXPECT_EQ(value(intro, "B_ISREGION"), 1);
  EXPECT_EQ(value(intro, "D_ENDPOS"), 2.0);
  EXPECT_EQ(value(intro, "I_INDEX"), 1);
  EXPECT_EQ(value(intro, "I_NUMBER"), 1);
  EXPECT_EQ(value(intro, "I_CUSTOMCOLOR"), 0x1000000 | 0x00FF00);
  EXPECT_EQ(value(intro, "I_DISPLAYEDCOLOR"), 0x00FF00);
  EXPECT_EQ(value(intro, "B_UISEL"), 0);
  EXPECT_EQ(api().GetRegionOrMarker(nullptr, 4, ""), nullptr);
  EXPECT_EQ(api().GetRegionOrMarker(nullptr, -1, m.state().markers[1].guid.c_str()), intro) << "by GUID";
  ASSERT_EQ(m.select_markers({1, 3}), "");
  EXPECT_EQ(value(intro, "B_UISEL"), 1);
  EXPECT_EQ(value(api().GetRegionOrMarker(nullptr, 0, ""), "B_UISEL"), 0);
}

TEST_F(SimMarkers, UndoBringsMarkersBackAsNewHandlesAndTheFileKeepsThem) {
  start();
  reaper_sim::Model& m = model();
  ASSERT_EQ(m.add_markers(R"([{"position":1.0,"name":"step"},{"position":2.0,"region":true,"end":3.0}])", "Insert markers"), "");
  ProjectMarker* first = api().GetRegionOrMarker(nullptr, 0, "");
  api().Undo_BeginBlock2(nullptr);
  m.AddProjectMarker2(nullptr, false, 5.0, 0, "late", -1, 0);
  api().Undo_EndBlock2(nullptr, "Add marker", -1);
  ASSERT_EQ(api().GetNumRegionsOrMarkers(nullptr), 3);
  ProjectMarker* late = api().GetRegionOrMarker(nullptr, 2, "");
  ASSERT_EQ(api().Undo_DoUndo2(nullptr), 1);
  EXPECT_EQ(api().GetNumRegionsOrMarkers(nullptr), 2);
  EXPECT_EQ(api().GetRegionOrMarker(nullptr, 0, ""), first) << "an unchanged marker keeps its handle";
  api().GetRegionOrMarkerInfo_Value(nullptr, late, "D_STARTPOS");
  EXPECT_EQ(m.faults().size(), 1u) << "an undone marker's handle is dead";
  m.clear_faults();

  // Grid, tempo and extended state go into the project file and come back from it.
  double division = 0.125;
  int swing = 0;
  api().GetSetProjectGrid(nullptr, true, &division, &swing, nullptr);
  EXPECT_EQ(api().SetProjExtState(nullptr, "Tavrel", "round_robin:steps", "3"), 18);
  const std::wstring file = dir_ / L"saved.json";
  std::ofstream(std::filesystem::path(file)) << m.project_file_text();
  m.add_project();
  ASSERT_TRUE(m.open_project_file(narrow(file)));
  EXPECT_EQ(api().GetNumRegionsOrMarkers(nullptr), 2);
  char value[8] = {};
  EXPECT_EQ(api().GetProjExtState(nullptr, "Tavrel", "round_robin:steps", value, sizeof value), 1);
  EXPECT_STREQ(value, "3");
  double read = 0;
  api().GetSetProjectGrid(nullptr, false, &read, nullptr, nullptr);
  EXPECT_EQ(read, 0.125);
  EXPECT_EQ(api().TimeMap2_timeToQN(nullptr, 1.5), 3.0) << "120 BPM";
  double qn_start = 0, qn_end = 0;
  api().TimeMap_QNToMeasures(nullptr, 5.0, &qn_start, &qn_end);
  EXPECT_EQ(qn_start, 4.0);
  EXPECT_EQ(qn_end, 8.0);
}

// A region is moved by its place in the list, which moves with it; the render matrix takes the
// number it shows; its GUID stays with it through the move, undo and the project file.
TEST_F(SimMarkers, RegionsMoveByPlaceTheRenderMatrixTakesNumbersAndGUIDsStay) {
  start();
  reaper_sim::Model& m = model();
  api().InsertTrackAtIndex(0, true);
  api().InsertTrackAtIndex(1, true);
  ASSERT_EQ(m.add_markers(R"([{"position":0.5,"name":"m"},{"position":1.0,"region":true,"end":2.0,"name":"A"},
      {"position":3.0,"region":true,"end":4.0,"name":"B","color":16777471},{"position":3.5,"name":"late"}])",
                          "Insert markers"),
            "");
  MediaTrack* one = api().GetTrack(nullptr, 0);
  MediaTrack* two = api().GetTrack(nullptr, 1);
  const auto guid_at = [&](int index) {
    std::vector<char> buffer(64, 'x');
    const std::string key = "MARKER_GUID:" + std::to_string(index);
    const bool got = api().GetSetProjectInfo_String(nullptr, key.c_str(), buffer.data(), false);
    return got ? std::string(buffer.data()) : std::string("<none>");
  };
  const std::string b = m.state().markers[2].guid;
  EXPECT_EQ(guid_at(2), b) << "MARKER_GUID takes the place in the list";
  EXPECT_EQ(guid_at(4), "<none>");
  char name[64] = {};
  ProjectMarker* handle = api().GetRegionOrMarker(nullptr, -1, b.c_str());
  ASSERT_TRUE(api().GetSetRegionOrMarkerInfo_String(nullptr, handle, "GUID", name, false));
  EXPECT_EQ(name, b);
  ASSERT_TRUE(api().GetSetRegionOrMarkerInfo_String(nullptr, handle, "P_NAME", name, false));
  EXPECT_STREQ(name, "B");

  // Moved before the marker "m": now first; an empty name and colour 0 keep its own.
  EXPECT_TRUE(api().SetProjectMarkerByIndex2(nullptr, 2, true, 0.25, 0.75, -1, "", 0, 0));
  EXPECT_EQ(guid_at(0), b);
  EXPECT_EQ(m.state().markers[0].name, "B");
  EXPECT_EQ(m.state().markers[0].color, 16777471);
  EXPECT_EQ(m.state().markers[0].end, 0.75);
  EXPECT_FALSE(api().SetProjectMarkerByIndex2(nullptr, 0, true, 0.25, 0.75, 1, "", 0, 0)) << "region 1 is A's";
  EXPECT_TRUE(api().SetProjectMarkerByIndex2(nullptr, 0, true, 0.25, 0.75, 7, "", 0, 1));
  EXPECT_EQ(m.state().markers[0].name, "") << "flags&1 clears the name";
  EXPECT_EQ(m.state().markers[0].number, 7);
  EXPECT_FALSE(api().SetProjectMarkerByIndex2(nullptr, 1, true, 0.5, 0.5, -1, "x", 0, 0));
  ASSERT_EQ(m.faults().size(), 1u) << "index 1 is the marker m, not a region";
  m.clear_faults();

  // The matrix by number: region 7 (at place 0) and region 1 (A, at place 2).
  api().SetRegionRenderMatrix(nullptr, 7, two, 1);
  api().SetRegionRenderMatrix(nullptr, 7, one, 2);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 0), one) << "in track order";
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 1), two);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 2), nullptr);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 1, 0), nullptr);
  api().SetRegionRenderMatrix(nullptr, 7, one, -1);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 0), two);
  api().SetRegionRenderMatrix(nullptr, 2, one, 1);
  ASSERT_EQ(m.faults().size(), 1u) << "2 is a place in the list, no region's number";
  m.clear_faults();

  // Through undo, and into the project file and back.
  api().Undo_BeginBlock2(nullptr);
  api().SetRegionRenderMatrix(nullptr, 1, one, 1);
  api().Undo_EndBlock2(nullptr, "Region render matrix", -1);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 1, 0), one);
  ASSERT_EQ(api().Undo_DoUndo2(nullptr), 1);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 1, 0), nullptr);
  ASSERT_EQ(api().Undo_DoRedo2(nullptr), 1);
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 1, 0), one);
  const std::wstring file = dir_ / L"matrix.json";
  std::ofstream(std::filesystem::path(file)) << m.project_file_text();
  m.add_project();
  ASSERT_TRUE(m.open_project_file(narrow(file)));
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 0), api().GetTrack(nullptr, 1));
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 1, 0), api().GetTrack(nullptr, 0));

  // A user's edits: a region dragged keeps its length; a deleted one takes its ticks along.
  ASSERT_EQ(m.edit_marker(2, R"j({"position":5.0,"name":"A (edited)"})j", "Edit region"), "");
  EXPECT_EQ(m.state().markers.back().name, "A (edited)");
  EXPECT_EQ(m.state().markers.back().end, 6.0);
  EXPECT_EQ(m.state().undo_descriptions.back(), "Edit region");
  ASSERT_EQ(m.edit_marker(0, R"({"delete":true})", "Remove region"), "");
  EXPECT_EQ(m.EnumRegionRenderMatrix(nullptr, 7, 0), nullptr);
  EXPECT_NE(m.edit_marker(9, "{}", "x"), "");
}

}  // namespace
}  // namespace tavrel::testing
