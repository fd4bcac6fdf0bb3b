// The stand-in's project tabs and paths, project files, actions, peak building, modal loops,
// menus and renders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "sim_fixture.h"

namespace tavrel::testing {
namespace {

using Projects = SimTest;

std::string enum_name(const HostFunctions& api, int index) {
  std::string buf(4096, 'x');
  if (api.EnumProjects(index, buf.data(), 4096) == nullptr) return "<null>";
  return buf.c_str();
}

TEST_F(Projects, TabsAreWalkedAndEachHasItsOwnObjectsAndMediaFolder) {
  start();
  ReaProject* first = api().EnumProjects(-1, nullptr, 0);
  ASSERT_NE(first, nullptr);
  MediaTrack* first_track = add_track();
  ReaProject* second = model().add_project();
  EXPECT_EQ(api().EnumProjects(-1, nullptr, 0), second);
  EXPECT_EQ(api().EnumProjects(0, nullptr, 0), first);
  EXPECT_EQ(api().EnumProjects(1, nullptr, 0), second);
  EXPECT_EQ(api().EnumProjects(2, nullptr, 0), nullptr);
  EXPECT_EQ(enum_name(api(), 0), "") << "unsaved";
  EXPECT_EQ(api().CountTracks(nullptr), 0);
  EXPECT_EQ(api().CountTracks(first), 1);
  EXPECT_TRUE(api().ValidatePtr2(first, first_track, "MediaTrack*"));
  EXPECT_FALSE(api().ValidatePtr2(nullptr, first_track, "MediaTrack*")) << "not in the current project";
  EXPECT_TRUE(api().ValidatePtr2(nullptr, first, "ReaProject*"));
  EXPECT_FALSE(api().ValidatePtr2(nullptr, first_track, "MediaItem*"));
  EXPECT_FALSE(api().ValidatePtr2(nullptr, first, "TrackEnvelope*"));

  std::string path(4096, 'x');
  api().GetProjectPathEx(nullptr, path.data(), 4096);
  EXPECT_EQ(path.c_str(), narrow(dir_ / L"Default Media"));
  model().set_record_path(second, "D:\\Own Media");
  api().GetProjectPathEx(second, path.data(), 4096);
  EXPECT_STREQ(path.c_str(), "D:\\Own Media");
  api().GetProjectPathEx(second, path.data(), 4);
  EXPECT_STREQ(path.c_str(), "D:\\") << "cut to the buffer";

  api().SetEditCurPos(2.5, true, false);
  model().set_current_project(first);
  EXPECT_EQ(api().GetCursorPosition(), 0.0);
  model().set_current_project(second);
  EXPECT_EQ(api().GetCursorPosition(), 2.5);
  double start = 1, end = 4;
  api().GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  start = end = 0;
  api().GetSet_LoopTimeRange2(second, false, false, &start, &end, false);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(1.0, 4.0));
  api().GetSet_LoopTimeRange2(second, false, true, &start, &end, false);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(0.0, 0.0)) << "loop points are apart";
}

TEST_F(Projects, AProjectFileReplacesTheCurrentTab) {
  start();
  const std::string kick = wav(L"kick.wav", 1.5);
  CreateDirectoryW((dir_ / L"proj").c_str(), nullptr);
  std::ofstream(std::filesystem::path(dir_ / L"proj\\p.json")) << R"({
    "media_dir": "Audio", "cursor": 1.25, "time_selection": [0.5, 2],
    "tracks": [{"name": "A"}, {"name": "B", "selected": true}],
    "items": [
      {"track": 1, "position": 4, "file": )" + nlohmann::json(kick).dump() +
                                                                      R"(, "take_name": "Kick", "fadein": 0.2,
       "selected": true, "item_ext": {"tavrel_id": "x1"}, "take_ext": {"tavrel_id": "x2"}},
      {"track": 1, "position": 2, "length": 3, "file": "missing.wav"},
      {"track": 0, "position": 0, "length": 1}
    ]})";
  MediaTrack* old_track = add_track();
  ReaProject* tab = api().EnumProjects(-1, nullptr, 0);
  const std::string project_file = narrow(dir_ / L"proj\\p.json");
  api().Main_openProject(("noprompt:" + project_file).c_str());

  EXPECT_EQ(api().EnumProjects(-1, nullptr, 0), tab) << "the tab stays";
  EXPECT_EQ(enum_name(api(), -1), project_file);
  EXPECT_FALSE(api().ValidatePtr2(nullptr, old_track, "MediaTrack*"));
  std::string path(4096, '\0');
  api().GetProjectPathEx(nullptr, path.data(), 4096);
  EXPECT_EQ(path.c_str(), narrow(dir_ / L"proj\\Audio"));
  EXPECT_EQ(api().GetCursorPosition(), 1.25);
  double start = 0, end = 0;
  api().GetSet_LoopTimeRange2(nullptr, false, false, &start, &end, false);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(0.5, 2.0));
  ASSERT_EQ(api().CountTracks(nullptr), 2);
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 0), api().GetTrack(nullptr, 1));
  EXPECT_EQ(api().Undo_CanUndo2(nullptr), nullptr);

  ASSERT_EQ(api().CountMediaItems(nullptr), 3);
  MediaItem* empty = api().GetMediaItem(nullptr, 0);
  EXPECT_EQ(api().GetActiveTake(empty), nullptr);
  MediaItem* offline = api().GetMediaItem(nullptr, 1);
  EXPECT_EQ(api().GetMediaItemInfo_Value(offline, "D_LENGTH"), 3.0);
  EXPECT_EQ(api().GetMediaSourceLength(api().GetMediaItemTake_Source(api().GetActiveTake(offline)), nullptr), 0.0);
  std::string name(4096, '\0');
  api().GetMediaSourceFileName(api().GetMediaItemTake_Source(api().GetActiveTake(offline)), name.data(), 4096);
  EXPECT_EQ(name.c_str(), narrow(dir_ / L"proj\\missing.wav"));
  MediaItem* item = api().GetMediaItem(nullptr, 2);
  MediaItem_Take* take = api().GetActiveTake(item);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_POSITION"), 4.0);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_LENGTH"), 1.5);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_FADEINLEN"), 0.2);
  EXPECT_TRUE(api().IsMediaItemSelected(item));
  EXPECT_EQ(take_string(take, "P_NAME"), "Kick");
  EXPECT_EQ(item_string(item, "P_EXT:tavrel_id"), "x1");
  EXPECT_EQ(take_string(take, "P_EXT:tavrel_id"), "x2");

  write_file(dir_ / L"bad.json", "{\"items\": [{\"position\": 1}]}");
  api().Main_openProject(narrow(dir_ / L"bad.json").c_str());
  EXPECT_EQ(api().CountMediaItems(nullptr), 3) << "a bad file leaves the project as it was";
  ASSERT_EQ(model().faults().size(), 1u);
  model().clear_faults();
}

// The arrange view follows the edit cursor only when asked to and only when the cursor left it;
// GetSet_ArrangeView2 reads and sets it whole or through screen pixels; scrolling is no edit.
TEST_F(Projects, TheArrangeViewScrollsToACursorThatLeftIt) {
  start();
  const auto view = [&](ReaProject* project = nullptr) {
    double start = -1, end = -1;
    api().GetSet_ArrangeView2(project, false, 0, 0, &start, &end);
    return std::make_pair(start, end);
  };
  const int count = api().GetProjectStateChangeCount(nullptr);
  EXPECT_EQ(view(), std::make_pair(0.0, 20.0));
  api().SetEditCurPos(5, true, false);
  EXPECT_EQ(view(), std::make_pair(0.0, 20.0)) << "already in view";
  api().SetEditCurPos(50, false, false);
  EXPECT_EQ(view(), std::make_pair(0.0, 20.0)) << "moveview false";
  api().SetEditCurPos(50, true, false);
  EXPECT_EQ(view(), std::make_pair(40.0, 60.0));

  double start = 10, end = 30;
  api().GetSet_ArrangeView2(nullptr, true, 0, 0, &start, &end);
  EXPECT_EQ(view(), std::make_pair(10.0, 30.0));
  api().GetSet_ArrangeView2(nullptr, false, 0, 500, &start, &end);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(10.0, 20.0)) << "half of the 1000-pixel view";
  start = 1, end = 2;
  api().GetSet_ArrangeView2(nullptr, true, 100, 200, &start, &end);
  EXPECT_EQ(view(), std::make_pair(0.0, 10.0)) << "1 s at pixel 100, 2 s at pixel 200";
  EXPECT_EQ(api().GetProjectStateChangeCount(nullptr), count + 3) << "the three cursor moves only";

  ReaProject* other = model().add_project();
  EXPECT_EQ(view(other), std::make_pair(0.0, 20.0)) << "each tab has its own view";
  start = 5, end = 5;
  api().GetSet_ArrangeView2(nullptr, true, 0, 0, &start, &end);
  EXPECT_EQ(view(other), std::make_pair(0.0, 20.0));
  EXPECT_EQ(model().faults(), std::vector<std::string>{"GetSet_ArrangeView2: a view must go forward in time"});
  model().clear_faults();
}

// A project written in the project file's form reads back into another tab as the same
// project: every property the stand-in keeps survives the round trip, and the tab is named by
// its file.
TEST_F(Projects, AProjectFileWrittenFromAProjectReadsBackTheSame) {
  start();
  const std::string a = wav(L"a.wav", 1.0), b = wav(L"b.wav", 2.0);
  add_track();
  MediaTrack* track = add_track();
  api().SetOnlyTrackSelected(track);
  MediaItem* item = item_with(track, a, 1.5);
  set_item_string(item, "P_NOTES", "Rain on a tin roof\r\nclose mic\nloop");
  set_item_string(item, "P_EXT:tavrel_id", "snd-9");
  const std::pair<const char*, double> item_values[] = {
      {"C_FADEINSHAPE", 2}, {"C_FADEOUTSHAPE", 5}, {"D_FADEINLEN", 0.1}, {"D_FADEOUTLEN", 0.3},
      {"B_LOOPSRC", 1},     {"D_VOL", 0.5},        {"D_LENGTH", 3.0},    {"B_UISEL", 1}};
  for (const auto& [key, value] : item_values) api().SetMediaItemInfo_Value(item, key, value);
  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  set_source(take, api().PCM_Source_CreateFromFile(b.c_str()));
  set_take_string(take, "P_NAME", "Rain 2");
  set_take_string(take, "P_EXT:tavrel_id", "snd-10");
  const std::pair<const char*, double> take_values[] = {
      {"D_VOL", -2.0}, {"D_PITCH", 3.5}, {"B_PPITCH", 0}, {"D_STARTOFFS", 0.25}, {"D_PLAYRATE", 1.5}};
  for (const auto& [key, value] : take_values) api().SetMediaItemTakeInfo_Value(take, key, value);
  api().SetMediaItemInfo_Value(item, "I_CURTAKE", 1);
  double start = 1, end = 4;
  api().GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  start = 3, end = 9;
  api().GetSet_ArrangeView2(nullptr, true, 0, 0, &start, &end);
  api().SetEditCurPos(2.25, false, false);

  const std::string written = model().project_file_text();
  const std::string file = narrow(dir_ / L"round trip.json");
  write_file(widen(file), written);
  model().add_project();
  api().Main_openProject(file.c_str());
  std::string name(4096, 'x');
  model().GetProjectName(nullptr, name.data(), 4096);
  EXPECT_STREQ(name.c_str(), "round trip.json");
  EXPECT_EQ(enum_name(api(), 1), file);

  // GUIDs are new in a loaded project and the history starts over; the rest is the same.
  const auto comparable = [](const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text);
    for (const char* key : {"file", "undo", "undo_position"}) doc.erase(key);
    for (auto& t : doc["tracks"]) t.erase("guid");
    for (auto& i : doc["items"]) {
      i.erase("guid");
      for (auto& t : i["takes"]) t.erase("guid");
    }
    return doc;
  };
  const nlohmann::json original = comparable(written);
  EXPECT_EQ(comparable(model().project_file_text()), original);
  const auto& saved = original["items"][0];
  EXPECT_EQ(saved["notes"], "Rain on a tin roof\r\nclose mic\nloop");
  EXPECT_EQ(saved["active_take"], 1);
  EXPECT_EQ(saved["takes"][1]["volume"], -2.0);
  EXPECT_EQ(saved["fadeout_shape"], 5);
  EXPECT_EQ(original["view"], nlohmann::json({3.0, 9.0}));
}

// What a user does in REAPER's window: material inserted (tracks appended as needed) and a take
// added, each one undo point; a malformed item changes nothing.
TEST_F(Projects, MaterialAndTakesAddedByTheUserAreOneUndoPointEach) {
  start();
  const std::string a = wav(L"a.wav", 1.0);
  const std::string items = nlohmann::json::array({{{"track", 2}, {"position", 4.0}, {"file", a}},
                                                   {{"track", 0}, {"position", 0.0}, {"length", 0.5}, {"file", a}}})
                                .dump();
  EXPECT_EQ(model().insert_items(items, "Insert media items"), "");
  EXPECT_EQ(api().CountTracks(nullptr), 3);
  ASSERT_EQ(api().CountMediaItems(nullptr), 2);
  MediaItem* on_third = api().GetMediaItem(nullptr, 1);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(api().GetMediaItem_Track(on_third), "IP_TRACKNUMBER"), 3);
  EXPECT_EQ(api().GetMediaItemInfo_Value(on_third, "D_LENGTH"), 1.0) << "the source's length";
  EXPECT_EQ(api().GetMediaItemInfo_Value(api().GetMediaItem(nullptr, 0), "D_LENGTH"), 0.5);
  EXPECT_STREQ(api().Undo_CanUndo2(nullptr), "Insert media items");

  EXPECT_EQ(model().add_take(on_third, nlohmann::json({{"file", a}, {"name", "alt"}}).dump(), false, "Add take"), "");
  EXPECT_EQ(api().CountTakes(on_third), 2);
  EXPECT_EQ(api().GetMediaItemInfo_Value(on_third, "I_CURTAKE"), 0) << "added without making it active";
  EXPECT_EQ(model().add_take(on_third, "{\"name\": \"no file\"}", true, "Add take"), "a take without a \"file\"");
  const int sources = model().live_sources();
  EXPECT_EQ(model().insert_items(R"([{"track": 0, "file": "x.wav", "fadein_shape": 9}])", "Insert media items"),
            "\"fadein_shape\" must be an integer 0..6");
  EXPECT_EQ(model().live_sources(), sources) << "nothing of the bad insert is left";
  EXPECT_EQ(model().state().undo_descriptions, (std::vector<std::string>{"Insert media items", "Add take"}));

  api().Undo_DoUndo2(nullptr);
  api().Undo_DoUndo2(nullptr);
  EXPECT_EQ(api().CountTracks(nullptr), 0);
}

using Actions = SimTest;

std::vector<std::string> g_calls;
bool g_consume2 = false;
bool hook2(KbdSectionInfo* section, int command, int, int, int, HWND) {
  int section_id = -1;
  if (section != nullptr) std::memcpy(&section_id, section, sizeof section_id);
  g_calls.push_back("hook2 " + std::to_string(command) + " section " + std::to_string(section_id));
  return g_consume2;
}
bool hook1(int command, int flag) {
  g_calls.push_back("hook " + std::to_string(command) + " flag " + std::to_string(flag));
  return command >= 50000;
}

TEST_F(Actions, CustomActionsAreNamedLookedUpAndRunThroughTheHooks) {
  start();
  custom_action_register_t show{0, "TAVREL_SHOW", "Tavrel: Show in library", nullptr};
  custom_action_register_t again{0, "TAVREL_SHOW", "duplicate", nullptr};
  custom_action_register_t find{0, "TAVREL_FIND", "Tavrel: Find similar sounds", nullptr};
  const int show_id = host().on_register("custom_action", &show);
  const int find_id = host().on_register("custom_action", &find);
  EXPECT_EQ(show_id, 50000);
  EXPECT_EQ(find_id, 50001);
  EXPECT_EQ(host().on_register("custom_action", &again), 0) << "idStr already registered";
  EXPECT_EQ(api().NamedCommandLookup("_TAVREL_SHOW"), show_id);
  EXPECT_EQ(api().NamedCommandLookup("TAVREL_SHOW"), 0);
  EXPECT_EQ(api().NamedCommandLookup("_NOPE"), 0);
  EXPECT_EQ(api().NamedCommandLookup("40029"), 40029);
  EXPECT_EQ(api().NamedCommandLookup("12345"), 0);
  EXPECT_STREQ(api().kbd_getTextFromCmd(find_id, nullptr), "Tavrel: Find similar sounds");
  EXPECT_STREQ(api().kbd_getTextFromCmd(40289, nullptr), "Item: Unselect all items");
  EXPECT_EQ(api().kbd_getTextFromCmd(12345, nullptr), nullptr);

  EXPECT_EQ(host().on_register("-custom_action", &show), 1);
  EXPECT_EQ(api().NamedCommandLookup("_TAVREL_SHOW"), 0);
  EXPECT_EQ(host().on_register("custom_action", &show), show_id) << "the old id comes back";

  ASSERT_EQ(host().on_register("hookcommand2", reinterpret_cast<void*>(&hook2)), 1);
  ASSERT_EQ(host().on_register("hookcommand", reinterpret_cast<void*>(&hook1)), 1);
  api().Main_OnCommand(find_id, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook2 50001 section 0", "hook 50001 flag 0"}));
  g_calls.clear();
  g_consume2 = true;
  api().Main_OnCommand(show_id, 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"hook2 50000 section 0"});
  g_consume2 = false;
  g_calls.clear();

  // Built-ins run when no hook consumes them.
  MediaTrack* track = add_track();
  api().SetOnlyTrackSelected(track);
  MediaItem* item = api().AddMediaItemToTrack(track);
  api().SetMediaItemSelected(item, true);
  api().Main_OnCommand(40289, 0);
  api().Main_OnCommand(40297, 0);
  EXPECT_FALSE(api().IsMediaItemSelected(item));
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 0), nullptr);
  api().Undo_BeginBlock2(nullptr);
  api().Undo_EndBlock2(nullptr, "one", -1);
  api().Main_OnCommand(40029, 0);
  EXPECT_EQ(api().Undo_CanUndo2(nullptr), nullptr);
  api().Main_OnCommand(40030, 0);
  EXPECT_STREQ(api().Undo_CanUndo2(nullptr), "one");
  EXPECT_EQ(g_calls.size(), 8u) << "both hooks saw the four built-ins first";
  api().Main_OnCommand(12345, 0);
  EXPECT_EQ(host().unhandled_commands(), std::vector<int>{12345});
}

using Peaks = SimTest;

TEST_F(Peaks, AreBuiltInStepsIntoARealFileBesideTheMedia) {
  start();
  const std::string file = wav(L"long.wav", 3.5);  // 8 kHz: four 1-second steps
  PCM_source* source = api().PCM_Source_CreateFromFile(file.c_str());
  PCM_source* same_file = api().PCM_Source_CreateFromFile(file.c_str());
  ASSERT_EQ(api().PCM_Source_BuildPeaks(source, 0), 1);
  ASSERT_EQ(api().PCM_Source_BuildPeaks(same_file, 0), 1) << "the build in progress is shared";
  std::vector<int> left;
  for (int i = 0; i < 10; ++i) {
    left.push_back(api().PCM_Source_BuildPeaks(i % 2 ? same_file : source, 1));
    if (left.back() == 0) break;
  }
  ASSERT_EQ(left.size(), 4u) << "one step per second of audio";
  EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend()) && left.front() < 100 && left[2] > 0);
  EXPECT_FALSE(file_exists(widen(file + ".reapeaks"))) << "written at the finish only";
  EXPECT_EQ(api().PCM_Source_BuildPeaks(source, 2), 0);

  const std::string peaks = read_file(widen(file + ".reapeaks"));
  ASSERT_GE(peaks.size(), 40u);
  EXPECT_EQ(peaks.substr(0, 8), "SIMPEAKS");
  std::uint64_t frames = 0, count = 0;
  std::memcpy(&frames, peaks.data() + 24, 8);
  std::memcpy(&count, peaks.data() + 32, 8);
  EXPECT_EQ(frames, 28000u);
  EXPECT_EQ(count, (28000u + 127) / 128);
  ASSERT_EQ(peaks.size(), 40 + count * 8);
  float max = 0, min = 0;
  std::memcpy(&max, peaks.data() + 40, 4);
  std::memcpy(&min, peaks.data() + 44, 4);
  EXPECT_NEAR(max, 0.25, 0.01);  // write_test_wav's sine
  EXPECT_NEAR(min, -0.25, 0.01);

  EXPECT_EQ(api().PCM_Source_BuildPeaks(source, 0), 0) << "peaks exist now";
  const auto stats = model().peak_stats(file);
  EXPECT_EQ(stats.builders_started, 1);
  EXPECT_EQ(stats.mode0_calls, 3);
  EXPECT_EQ(stats.mode1_calls, 4);
  EXPECT_EQ(stats.mode2_calls, 1);
  EXPECT_EQ(stats.files_written, 1);
  api().PCM_Source_Destroy(source);
  api().PCM_Source_Destroy(same_file);
}

TEST_F(Peaks, FinishingBeforeTheEndWritesNothing) {
  start();
  const std::string file = wav(L"a.wav", 2.5);
  PCM_source* source = api().PCM_Source_CreateFromFile(file.c_str());
  ASSERT_EQ(api().PCM_Source_BuildPeaks(source, 0), 1);
  EXPECT_GT(api().PCM_Source_BuildPeaks(source, 1), 0);
  api().PCM_Source_BuildPeaks(source, 2);
  EXPECT_FALSE(file_exists(widen(file + ".reapeaks")));
  ASSERT_EQ(model().faults().size(), 1u);
  model().clear_faults();
  api().PCM_Source_Destroy(source);
}

using Modal = SimTest;

// What a timer sees inside each of the stand-in's modal loops.
std::vector<std::string> g_seen;
void seeing_timer() {
  const auto& host = reaper_sim::Host::current();
  g_seen.push_back(std::string(IsWindowEnabled(host.main_window()) ? "enabled" : "disabled") +
                   (host.splash_window() != nullptr ? " splash" : ""));
}

// Windows' modal loops dispatch posted messages and timers, and REAPER's timers keep firing
// inside them: every modal loop of the stand-in calls the timers, with the main window disabled
// (a project load shows the splash instead).
TEST_F(Modal, LoopsCallTheTimersWithTheMainWindowDisabled) {
  start();
  ASSERT_NE(host().main_window(), nullptr) << "needs Wine's null display driver";
  ASSERT_EQ(host().on_register("timer", reinterpret_cast<void*>(&seeing_timer)), 1);
  const auto seen_in = [&](const std::function<void()>& run) {
    g_seen.clear();
    run();
    const bool enabled_after = IsWindowEnabled(host().main_window()) && host().splash_window() == nullptr;
    return g_seen.empty() ? std::string("no tick") : g_seen.front() + (enabled_after ? "" : ", not restored");
  };
  reaper_sim::RenderSettings& render = host().renderer().settings(nullptr);
  render.numbers["RENDER_SETTINGS"] = 32;
  render.numbers["RENDER_BOUNDSFLAG"] = 4;
  render.texts["RENDER_PATTERN"] = "nothing selected";
  EXPECT_EQ(seen_in([&] { api().ShowMessageBox("text", "title", 0); }), "disabled");
  EXPECT_EQ(seen_in([&] { host().modal_for(std::chrono::milliseconds(10)); }), "disabled");
  EXPECT_EQ(seen_in([&] { api().Main_OnCommand(42230, 0); }), "disabled");
  const std::string project = narrow(dir_ / L"p.json");
  write_file(widen(project), "{}");
  EXPECT_EQ(seen_in([&] { api().Main_openProject(project.c_str()); }), "enabled splash");
  EXPECT_EQ(api().Splash_GetWnd(), nullptr);
  host().on_register("-timer", reinterpret_cast<void*>(&seeing_timer));
}

using Menus = SimTest;

// What an extension's hook does at flag 0 and at flag 1.
std::vector<std::pair<int, HMENU>> g_menu_calls;
void menu_hook(const char* name, void* menu, int flag) {
  if (std::strcmp(name, "Main extensions") != 0) return;
  const auto handle = static_cast<HMENU>(menu);
  g_menu_calls.emplace_back(flag, handle);
  if (flag != 0) return;
  const HMENU sub = CreatePopupMenu();
  const auto add = [](HMENU to, const wchar_t* text, UINT id, UINT state, ULONG_PTR data) {
    std::wstring buffer = text;
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_DATA;
    item.dwTypeData = buffer.data();
    item.wID = id;
    item.fState = state;
    item.dwItemData = data;
    InsertMenuItemW(to, static_cast<UINT>(GetMenuItemCount(to)), TRUE, &item);
  };
  add(sub, L"found by data", 0, MFS_ENABLED, 77);
  add(sub, L"a command", 50000, MFS_ENABLED, 77);
  add(sub, L"grayed too early", 50001, MFS_GRAYED, 0);
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  std::wstring title = L"Mine";
  item.fMask = MIIM_STRING | MIIM_SUBMENU;
  item.dwTypeData = title.data();
  item.hSubMenu = sub;
  InsertMenuItemW(handle, 0, TRUE, &item);
}

// REAPER's menu rules at the stand-in: no state at flag 0; before each display a menu rebuilt
// from command ids (as a customised menu is), with a new handle, no item data, and no item that
// has no command.
TEST_F(Menus, AreRebuiltFromCommandsBeforeEachDisplay) {
  start();
  reaper_sim::Menus& menus = host().menus();
  menus.request_extensions();
  const std::vector<std::string> misuse = menus.build({reinterpret_cast<void*>(&menu_hook)});
  EXPECT_EQ(misuse, std::vector<std::string>{"hookcustommenu: a state was set at flag 0 in \"Main extensions\" "
                                             "(item \"grayed too early\", id 50001)"});
  const HMENU shown = menus.show_extensions({reinterpret_cast<void*>(&menu_hook)});
  ASSERT_EQ(g_menu_calls.size(), 2u);
  EXPECT_EQ(g_menu_calls[0], std::make_pair(0, menus.extensions()));
  EXPECT_EQ(g_menu_calls[1], std::make_pair(1, shown));
  EXPECT_NE(shown, menus.extensions());
  const HMENU sub = GetSubMenu(shown, 0);
  ASSERT_EQ(GetMenuItemCount(sub), 2);
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_ID | MIIM_DATA;
  ASSERT_TRUE(GetMenuItemInfoW(sub, 0, TRUE, &item));
  EXPECT_EQ(item.wID, 50000u);
  EXPECT_EQ(item.dwItemData, 0u);
  EXPECT_NE(menus.show_extensions({}), shown) << "a new menu for every display";
}

using Render = SimTest;

// The stand-in renders as REAPER would with the project's post-processing: peak normalizing and
// trimming leading silence are on in a fresh project, off with RENDER_NORMALIZE 0; a format
// block shorter than REAPER's whole one is refused.
TEST_F(Render, AppliesThePostProcessingTheSettingsAskFor) {
  start();
  const std::string file = wav(L"a.wav", 1.0);
  MediaItem* item = item_with(add_track(), file, 0);
  api().SetMediaItemSelected(item, true);
  reaper_sim::RenderSettings& settings = host().renderer().settings(nullptr);
  settings.numbers["RENDER_SETTINGS"] = 32;
  settings.numbers["RENDER_BOUNDSFLAG"] = 4;
  settings.numbers["RENDER_TAILFLAG"] = 0;
  const auto render = [&](const char* pattern) {
    settings.texts["RENDER_FILE"] = narrow(dir_.path());
    settings.texts["RENDER_PATTERN"] = pattern;
    api().Main_OnCommand(42230, 0);
    const auto path = std::filesystem::path(dir_ / (widen(pattern) + L".wav"));
    const auto info = wav::read_wav_info(path);
    std::vector<float> samples;
    if (info) samples = wav::read_frames(path, *info, 0, info->frames).value_or(std::vector<float>{});
    return samples;
  };
  const std::vector<float> processed = render("processed");
  settings.numbers["RENDER_NORMALIZE"] = 0;
  const std::vector<float> plain = render("plain");
  ASSERT_EQ(plain.size(), 8000u);
  EXPECT_LT(processed.size(), plain.size()) << "the silent start is trimmed";
  const auto peak = [](const std::vector<float>& v) {
    float p = 0;
    for (const float x : v) p = std::max(p, std::abs(x));
    return p;
  };
  EXPECT_NEAR(peak(plain), 0.25, 0.01);
  EXPECT_NEAR(peak(processed), 1.0, 0.01);

  settings.texts["RENDER_FORMAT"] = "ZXZhdxgA";  // 6 bytes: "evaw", 24, 0
  EXPECT_TRUE(render("short").empty());
  ASSERT_EQ(model().faults().size(), 1u);
  EXPECT_TRUE(model().faults()[0].starts_with("render: the stand-in writes only")) << model().faults()[0];
  model().clear_faults();
}


// A looped section repeats its own part of the file; its OVERLAP crossfades the seam, and a
// section whose chunk does not say gets REAPER's default one.
TEST_F(Render, ALoopedSectionRepeatsItsPartAndItsOverlapCrossfadesTheSeam) {
  start();
  const std::wstring path = dir_ / L"noise.wav";
  ASSERT_TRUE(wav::write_wav(std::filesystem::path(path), {.sample_rate = 8000, .channels = 1, .bits = 16}, 32000,
                             [](std::uint64_t n, unsigned) { return static_cast<double>((n * 7919) % 2001) / 1000.0 - 1.0; })
                  .has_value());
  const auto info = wav::read_wav_info(path);
  const std::vector<float> file = wav::read_frames(path, *info, 0, info->frames).value_or(std::vector<float>{});
  // A 3-second looping item of the file whose source is made a section with these lines.
  const auto looped = [&](const std::string& section_lines) {
    MediaItem* item = item_with(add_track(), narrow(path), 0);
    api().SetMediaItemInfo_Value(item, "D_LENGTH", 3.0);
    api().SetMediaItemInfo_Value(item, "B_LOOPSRC", 1);
    api().SetMediaItemInfo_Value(item, "D_FADEINLEN", 0);
    api().SetMediaItemInfo_Value(item, "D_FADEOUTLEN", 0);
    std::string chunk(65536, '\0');
    EXPECT_TRUE(api().GetItemStateChunk(item, chunk.data(), static_cast<int>(chunk.size()), false));
    chunk.resize(std::strlen(chunk.c_str()));
    const std::size_t at = chunk.find("<SOURCE WAVE");
    const std::size_t end = chunk.find(">\n", at) + 2;
    chunk = chunk.substr(0, at) + "<SOURCE SECTION\n" + section_lines + chunk.substr(at, end - at) + ">\n" +
            chunk.substr(end);
    EXPECT_TRUE(api().SetItemStateChunk(item, chunk.c_str(), false)) << chunk;
    return host().renderer().play(item).samples;
  };
  const std::vector<double> exact = looped("LENGTH 1\nSTARTPOS 1\nOVERLAP 0\n");
  ASSERT_EQ(exact.size(), 24000u);
  for (std::size_t n = 0; n < exact.size(); ++n) ASSERT_EQ(exact[n], file[8000 + n % 8000]) << n;
  const std::vector<double> faded = looped("LENGTH 1\nSTARTPOS 1\n");
  ASSERT_EQ(faded.size(), exact.size());
  EXPECT_EQ(std::vector<double>(faded.begin(), faded.begin() + 7920), std::vector<double>(exact.begin(), exact.begin() + 7920));
  EXPECT_NE(std::vector<double>(faded.begin() + 7920, faded.begin() + 8000),
            std::vector<double>(exact.begin() + 7920, exact.begin() + 8000))
      << "the last 10 ms before the seam crossfade into the start";
}

}  // namespace
}  // namespace tavrel::testing
