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

}  // namespace
}  // namespace tavrel::testing
