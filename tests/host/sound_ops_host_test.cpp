// The library ids at work inside the stand-in host: "used_ids" over several tabs, "show_in_project",
// "relink" and "manifest", the two actions and the script functions, with ids on item and take,
// on the item only and on the take only.
#include <filesystem>
#include <fstream>
#include <future>

#include "core/state.h"
#include "extension_fixture.h"
#include "launcher_install.h"
#include "ops/dispatch.h"
#include "ops/status.h"
#include "plugin/actions.h"
#include "server/endpoint.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SoundOpsHostTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.model.default_fades = false;
    server::set_elevation_source([]() -> std::expected<bool, DWORD> { return false; });
    CreateDirectoryW(library().c_str(), nullptr);
    CreateDirectoryW((library() + L"\\Drums").c_str(), nullptr);
    CreateDirectoryW(project_dir().c_str(), nullptr);
    CreateDirectoryW((project_dir() + L"\\Media").c_str(), nullptr);
  }
  void TearDown() override {
    ExtensionTest::TearDown();
    server::set_elevation_source(nullptr);
  }

  reaper_sim::Model& model() { return host().model(); }
  std::wstring library() const { return *temp_ / L"Library"; }
  std::wstring project_dir() const { return *temp_ / L"Film"; }
  std::string media(std::wstring_view name) const { return narrow(project_dir() + L"\\Media\\" + std::wstring(name)); }

  std::string wav_at(const std::wstring& path, double seconds) {
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), seconds, 8000).has_value());
    return narrow(path);
  }
  // A project file in the project folder, opened into the current tab.
  std::string open(const std::wstring& name, const json& project) {
    const std::wstring path = project_dir() + L"\\" + name;
    std::ofstream(std::filesystem::path(path)) << project.dump();
    EXPECT_TRUE(model().open_project_file(narrow(path)));
    return narrow(path);
  }

  // An operation on a connection-like thread while this (main) thread serves the queue.
  json ask(const json& request) {
    auto answer = std::async(std::launch::async, [request] { return ops::dispatch_op(request["op"], request); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }

  std::vector<std::string> selected_ids() {
    std::vector<std::string> ids;
    for (const auto& track : model().state().tracks) {
      for (const auto& item : track.items) {
        if (!item.props.selected) continue;
        const auto id = item.props.ext.find("tavrel_id");
        ids.push_back(id == item.props.ext.end() ? "-" : id->second);
      }
    }
    return ids;
  }

  void run_action(int id) { ASSERT_TRUE(host().choose_menu_item(host().menus().extensions(), static_cast<UINT>(id))); }
};

// Items on two tracks: an id on item and take (A), on the item only (B), on the take only (C),
// none, and an id on a take that is not the active one (not the item's sound).
json mixed_project(const std::string& kick, const std::string& snare, const std::string& hat) {
  return {
      {"tracks", {{{"name", "Drums"}}, json::object()}},
      {"items",
       {
           {{"track", 0}, {"position", 2.0}, {"length", 0.5}, {"file", kick}, {"take_name", "Kick, \"big\""},
            {"startoffs", 0.25}, {"take_ext", {{"tavrel_id", "A"}}}, {"item_ext", {{"tavrel_id", "A"}}}},
           {{"track", 1}, {"position", 1.0}, {"length", 1.0}, {"file", snare}, {"take_name", "Snare"},
            {"item_ext", {{"tavrel_id", "B"}}}},
           {{"track", 0}, {"position", 0.0}, {"length", 1.0}, {"file", hat}, {"take_name", "Hat"},
            {"take_ext", {{"tavrel_id", "C"}}}},
           {{"track", 0}, {"position", 5.0}, {"length", 1.0}, {"file", hat}, {"take_name", "Mine"}},
           {{"track", 1},
            {"position", 3.0},
            {"length", 1.0},
            {"takes", {{{"file", kick}, {"ext", {{"tavrel_id", "D"}}}}, {{"file", hat}, {"name", "Comp"}}}},
            {"active_take", 1}},
       }},
  };
}

TEST_F(SoundOpsHostTest, UsedIdsListsEveryTabByTrackAndPositionWithMissingFilesOffline) {
  ASSERT_EQ(load(), 1);
  const std::string kick = wav_at(project_dir() + L"\\Media\\kick.wav", 1);
  const std::string snare = wav_at(project_dir() + L"\\Media\\snare.wav", 1);
  const std::string hat = wav_at(project_dir() + L"\\Media\\hat.wav", 1);
  const std::string first = open(L"First.rpp", mixed_project(kick, snare, hat));
  ReaProject* first_tab = model().current_project();
  model().add_project();
  const std::string gone = media(L"gone.wav");
  const std::string second = open(L"Second.rpp", {{"tracks", {json::object()}},
                                                  {"items",
                                                   {{{"track", 0},
                                                     {"position", 4.0},
                                                     {"length", 1.0},
                                                     {"file", gone},
                                                     {"take_name", "Gone"},
                                                     {"take_ext", {{"tavrel_id", "A"}}}}}}});
  model().add_project();  // a third, unsaved and empty
  model().set_current_project(first_tab);

  const json row_c = {{"id", "C"},      {"name", "Hat"},    {"file", hat},   {"track", 0},
                      {"position", 0.0}, {"length", 1.0}, {"offset", 0.0}, {"online", true}};
  const json row_a = {{"id", "A"},      {"name", "Kick, \"big\""}, {"file", kick},   {"track", 0},
                      {"position", 2.0}, {"length", 0.5},         {"offset", 0.25}, {"online", true}};
  const json row_b = {{"id", "B"},      {"name", "Snare"}, {"file", snare},  {"track", 1},
                      {"position", 1.0}, {"length", 1.0},  {"offset", 0.0}, {"online", true}};
  const json row_gone = {{"id", "A"},      {"name", "Gone"}, {"file", gone},   {"track", 0},
                         {"position", 4.0}, {"length", 1.0}, {"offset", 0.0}, {"online", false}};
  const json expected = {{"ok", true},
                         {"result",
                          {{"projects",
                            {{{"path", first}, {"items", {row_c, row_a, row_b}}},
                             {{"path", second}, {"items", {row_gone}}},
                             {{"path", ""}, {"items", json::array()}}}}}}};
  EXPECT_EQ(ask({{"v", 1}, {"op", "used_ids"}}), expected);

  // A file deleted while REAPER runs (its source goes offline but keeps its name) reads offline too.
  ASSERT_TRUE(DeleteFileW(widen(snare).c_str()));
  model().media_went_missing(snare);
  EXPECT_EQ(ask({{"v", 1}, {"op", "used_ids"}})["result"]["projects"][0]["items"][2]["online"], false);

  // "manifest" is the current tab's rows, without "online".
  json rows = json::array();
  for (json row : {row_c, row_a, row_b}) {
    row.erase("online");
    rows.push_back(row);
  }
  EXPECT_EQ(ask({{"v", 1}, {"op", "manifest"}}), json({{"ok", true}, {"result", {{"path", first}, {"rows", rows}}}}));
}

TEST_F(SoundOpsHostTest, ShowInProjectSelectsExactlyThatSoundAndBringsTheFirstIntoView) {
  ASSERT_EQ(load(), 1);
  const std::string kick = wav_at(library() + L"\\kick.wav", 1);
  // Twelve tracks, the user's third one selected; the view shows the first eight.
  json tracks = json::array();
  for (int t = 0; t < 12; ++t) tracks.push_back({{"selected", t == 2}});
  open(L"Show.rpp", {{"tracks", tracks},
                     {"cursor", 1.0},
                     {"view", {0.0, 20.0}},
                     {"items",
                      {{{"track", 0}, {"position", 45.0}, {"file", kick}, {"item_ext", {{"tavrel_id", "A"}}}},
                       {{"track", 10}, {"position", 30.0}, {"file", kick}, {"take_ext", {{"tavrel_id", "A"}}}},
                       {{"track", 1}, {"position", 1.0}, {"file", kick}, {"selected", true},
                        {"item_ext", {{"tavrel_id", "B"}}}}}}});

  // Nothing of that id: nothing changes, not even the state count.
  const reaper_sim::ProjectState before = model().state();
  EXPECT_EQ(ask({{"v", 1}, {"op", "show_in_project"}, {"id", "Z"}}), json::parse(R"({"ok":true,"result":{"selected":0}})"));
  const reaper_sim::ProjectState unchanged = model().state();
  EXPECT_EQ(unchanged.tracks, before.tracks);
  EXPECT_EQ(unchanged.state_count, before.state_count);
  EXPECT_EQ(unchanged.view_start, 0.0);

  EXPECT_EQ(ask({{"v", 1}, {"op", "show_in_project"}, {"id", "A"}}), json::parse(R"({"ok":true,"result":{"selected":2}})"));
  EXPECT_EQ(selected_ids(), (std::vector<std::string>{"A", "-"})) << "the item with the id on its take only too";
  const reaper_sim::ProjectState after = model().state();
  EXPECT_EQ(after.cursor, 30.0) << "the earliest of them";
  EXPECT_LE(after.view_start, 30.0);
  EXPECT_GT(after.view_end, 30.0);
  EXPECT_LE(after.view_top_track, 10) << "its track scrolled into view";
  EXPECT_GT(after.view_top_track + reaper_sim::kVisibleTracks, 10);
  std::vector<bool> selected_tracks;
  for (const auto& track : after.tracks) selected_tracks.push_back(track.selected);
  std::vector<bool> only_the_third(12, false);
  only_the_third[2] = true;
  EXPECT_EQ(selected_tracks, only_the_third) << "the user's track selection as it was";
  EXPECT_EQ(after.undo_descriptions, before.undo_descriptions) << "selecting is no edit of the project";
}

TEST_F(SoundOpsHostTest, RelinkGivesMissingTakesTheirSoundAgainAndTouchesNothingElse) {
  ASSERT_EQ(load(), 1);
  const std::string library_kick = wav_at(library() + L"\\Drums\\kick.wav", 2);
  const std::string library_snare = wav_at(library() + L"\\snare.wav", 1);
  // The project already holds an identical copy of the library's kick: it is reused.
  ASSERT_TRUE(CopyFileW(widen(library_kick).c_str(), widen(media(L"kick.wav")).c_str(), FALSE));
  const std::string snare = wav_at(project_dir() + L"\\Media\\snare.wav", 1);
  const std::string lost = media(L"old\\kick.wav");  // never there: the item loads offline
  open(L"Relink.rpp",
       {{"tracks", {json::object()}},
        {"media_dir", "Media"},
        {"items",
         {{{"track", 0}, {"position", 0.0}, {"length", 0.5}, {"file", lost}, {"take_name", "Kick"},
           {"startoffs", 0.25}, {"playrate", 2.0}, {"take_ext", {{"tavrel_id", "A"}}}},
          {{"track", 0}, {"position", 3.0}, {"length", 1.0}, {"file", lost}, {"item_ext", {{"tavrel_id", "A"}}}},
          {{"track", 0}, {"position", 5.0}, {"length", 1.0}, {"file", snare}, {"take_ext", {{"tavrel_id", "B"}}}}}}});
  const reaper_sim::ProjectState before = model().state();

  const json answer = ask({{"v", 1},
                           {"op", "relink"},
                           {"pairs",
                            {{{"id", "A"}, {"path", library_kick}},
                             {{"id", "B"}, {"path", library_snare}},
                             {{"id", "A"}, {"path", library_snare}},
                             {{"id", "R"}, {"path", "kick.wav"}},
                             {{"id", "Z"}, {"path", library_snare}}}},
                           {"options", {{"forbidden_dirs", {narrow(library())}}}}});
  EXPECT_EQ(answer, json::parse(R"({"ok":true,"result":{"relinked":2,"left":[
      {"id":"A","reason":"the id came more than once; its first pair was used"},
      {"id":"R","reason":"the path is not absolute"},
      {"id":"B","reason":"no take of this id is missing its file"},
      {"id":"Z","reason":"not in the project"}]}})"));

  const reaper_sim::ProjectState after = model().state();
  ASSERT_EQ(after.tracks[0].items.size(), 3u);
  const auto& first = after.tracks[0].items[0];
  ASSERT_TRUE(first.takes[0].source.has_value());
  EXPECT_EQ(first.takes[0].source->file, media(L"kick.wav"));
  EXPECT_FALSE(first.takes[0].source->offline);
  // Offset, rate, name and length as they were.
  EXPECT_EQ(first.takes[0].props, before.tracks[0].items[0].takes[0].props);
  EXPECT_EQ(first.props, before.tracks[0].items[0].props);
  EXPECT_EQ(after.tracks[0].items[1].takes[0].source->file, media(L"kick.wav")) << "the id on the item only";
  EXPECT_EQ(after.tracks[0].items[2], before.tracks[0].items[2]) << "a take whose file exists is never touched";
  EXPECT_EQ(after.undo_descriptions.size(), before.undo_descriptions.size() + 1);
  EXPECT_EQ(after.undo_descriptions.back(), "Tavrel: relink");
  // Reused, not copied again.
  std::vector<std::wstring> files;
  for (const auto& entry : std::filesystem::directory_iterator(project_dir() + L"\\Media")) {
    if (!entry.is_directory() && !entry.path().filename().wstring().ends_with(L".reapeaks"))
      files.push_back(entry.path().filename().wstring());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::wstring>{L"kick.wav", L"snare.wav"}));

  // The one undo step takes every relinked take back to its lost file, and a redo brings the copy back.
  ASSERT_EQ(model().Undo_DoUndo2(nullptr), 1);
  EXPECT_EQ(model().state().tracks, before.tracks);
  ASSERT_EQ(model().Undo_DoRedo2(nullptr), 1);
  EXPECT_EQ(model().state().tracks, after.tracks);

  // Nothing is missing any more: a second relink changes nothing and adds no undo point.
  EXPECT_EQ(ask({{"v", 1}, {"op", "relink"}, {"pairs", {{{"id", "A"}, {"path", library_kick}}}}})["result"],
            json::parse(R"({"relinked":0,"left":[{"id":"A","reason":"no take of this id is missing its file"}]})"));
  EXPECT_EQ(model().state().undo_descriptions.size(), after.undo_descriptions.size());
}

// The lost file is back by the time the takes are changed: the pair is still answered, and
// nothing changed, so no undo step.
TEST_F(SoundOpsHostTest, RelinkAnswersAPairWhoseFileCameBackAndMakesNoUndoStep) {
  ASSERT_EQ(load(), 1);
  const std::string library_kick = wav_at(library() + L"\\Drums\\kick.wav", 1);
  CreateDirectoryW(widen(media(L"old")).c_str(), nullptr);
  const std::string lost = media(L"old\\kick.wav");
  open(L"Back.rpp", {{"tracks", {json::object()}},
                     {"media_dir", "Media"},
                     {"items", {{{"track", 0}, {"file", lost}, {"take_ext", {{"tavrel_id", "A"}}}}}}});
  const reaper_sim::ProjectState before = model().state();
  // Right before the job that changes the takes looks at the first one.
  model().before_call("ValidatePtr2", [&] { ASSERT_TRUE(CopyFileW(widen(library_kick).c_str(), widen(lost).c_str(), TRUE)); });

  EXPECT_EQ(ask({{"v", 1}, {"op", "relink"}, {"pairs", {{{"id", "A"}, {"path", library_kick}}}}})["result"],
            json::parse(R"({"relinked":0,"left":[{"id":"A","reason":"no take of this id is missing its file"}]})"));
  const reaper_sim::ProjectState after = model().state();
  EXPECT_EQ(after.tracks, before.tracks);
  EXPECT_EQ(after.undo_descriptions, before.undo_descriptions);
}

TEST_F(SoundOpsHostTest, RelinkIntoALibraryFolderIsRefusedBeforeAnythingIsCopied) {
  ASSERT_EQ(load(), 1);
  const std::string library_kick = wav_at(library() + L"\\kick.wav", 1);
  open(L"Refuse.rpp", {{"tracks", {json::object()}},
                       {"items", {{{"track", 0}, {"file", media(L"lost.wav")}, {"take_ext", {{"tavrel_id", "A"}}}}}}});
  const reaper_sim::ProjectState before = model().state();
  const std::string target = narrow(library() + L"\\Copies");
  const json answer = ask({{"v", 1},
                           {"op", "relink"},
                           {"pairs", {{{"id", "A"}, {"path", library_kick}}}},
                           {"options", {{"copy_dir", target}, {"forbidden_dirs", {narrow(library())}}}}});
  EXPECT_EQ(answer["code"], "forbidden_destination") << answer;
  EXPECT_EQ(model().state().tracks, before.tracks);
  EXPECT_FALSE(std::filesystem::exists(library() + L"\\Copies"));
}

TEST_F(SoundOpsHostTest, WriteManifestActionWritesTheCsvBesideTheSavedProject) {
  ASSERT_EQ(load(), 1);
  const std::string kick = wav_at(project_dir() + L"\\Media\\kick.wav", 1);
  const std::string snare = wav_at(project_dir() + L"\\Media\\snare.wav", 1);
  const std::string hat = wav_at(project_dir() + L"\\Media\\hat.wav", 1);
  open(L"Film mix.rpp", mixed_project(kick, snare, hat));
  const std::wstring csv = project_dir() + L"\\Film mix-sounds.csv";
  // An earlier manifest is replaced whole.
  std::ofstream(std::filesystem::path(csv)) << "old";

  run_action(plugin::command_ids().manifest);
  ASSERT_TRUE(host().pump_until([&] { return host().console().find("manifest written") != std::string::npos; }, 30s));
  EXPECT_EQ(read_file(csv),
            "\xEF\xBB\xBFid,name,file,track,track_name,position,length,offset\r\n"
            "C,Hat," + hat + ",1,Drums,0,1,0\r\n"
            "A,\"Kick, \"\"big\"\"\"," + kick + ",1,Drums,2,0.5,0.25\r\n"
            "B,Snare," + snare + ",2,,1,1,0\r\n");
  EXPECT_EQ(host().console(), "Tavrel: sound manifest written to " + narrow(csv) + " (3 sounds)\n");
  EXPECT_FALSE(std::filesystem::exists(csv + L".tmp"));

  // An unsaved project: the user is asked to save it first and nothing is written.
  model().add_project();
  run_action(plugin::command_ids().manifest);
  host().pump_for(100ms);
  ASSERT_EQ(host().message_boxes().size(), 1u);
  EXPECT_EQ(host().message_boxes()[0].text,
            "Save the project first: the sound manifest is written beside the project file.");
}

TEST_F(SoundOpsHostTest, SelectLibrarySoundsActionSelectsEveryItemWithAnIdAndNoOther) {
  ASSERT_EQ(load(), 1);
  const std::string kick = wav_at(library() + L"\\kick.wav", 1);
  open(L"Select.rpp", mixed_project(kick, kick, kick));
  model().SelectAllMediaItems(nullptr, true);
  run_action(plugin::command_ids().select_library);
  // C (its id on its take only, shown as -) and A on the first track, B on the second.
  EXPECT_EQ(selected_ids(), (std::vector<std::string>{"-", "A", "B"}));
  EXPECT_EQ(model().CountSelectedMediaItems(nullptr), 3);

  // A project without library sounds keeps its selection.
  model().add_project();
  open(L"None.rpp", {{"tracks", {json::object()}}, {"items", {{{"track", 0}, {"file", kick}, {"selected", true}}}}});
  run_action(plugin::command_ids().select_library);
  EXPECT_EQ(model().CountSelectedMediaItems(nullptr), 1);
}

TEST_F(SoundOpsHostTest, ScriptFunctionsAnswerAsAScriptCallsThemAndGoAtUnload) {
  // The module the build wrote beside this program, as the package installs it for Python.
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  options_.python_module = narrow(self.substr(0, self.find_last_of(L'\\')) + L"\\tavrel_python.py");
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  ASSERT_EQ(json::parse(ops::dispatch_op("hello", {{"v", 1}, {"op", "hello"}, {"tavrel_cli", install.launcher()}}))["ok"],
            true);
  const std::string kick = wav_at(library() + L"\\kick.wav", 1);
  open(L"Script.rpp", mixed_project(kick, kick, kick));
  using reaper_sim::ScriptPointer;
  using reaper_sim::ScriptValue;
  const auto item = [&](int i) { return ScriptValue(ScriptPointer{model().GetMediaItem(nullptr, i)}); };
  const auto text = [](const reaper_sim::ScriptResult& r) {
    EXPECT_TRUE(r.called) << r.error;
    return std::get<std::string>(r.value);
  };

  // The stand-in's item order: track by track, by position: C, A, none; B, the inactive take's D.
  const std::vector<std::string> ids = {"C", "A", "", "B", ""};
  using reaper_sim::ScriptLanguage;
  const auto call = [&](const char* name, std::vector<ScriptValue> args, ScriptLanguage language) {
    return host().call_script(name, std::move(args), 4096, language);
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text(call("Tavrel_GetItemId", {item(i)}, ScriptLanguage::Lua)), ids[i]) << i;
    EXPECT_EQ(text(call("RPR_Tavrel_GetItemId", {item(i)}, ScriptLanguage::Python)), ids[i]) << i;
  }
  // Lua refuses what is no item before the function runs; from EEL and Python it reaches the
  // function, which reads it as none.
  int not_an_item = 0;
  for (const ScriptPointer& no_item : {ScriptPointer{&not_an_item}, ScriptPointer{nullptr}}) {
    EXPECT_FALSE(call("Tavrel_GetItemId", {no_item}, ScriptLanguage::Lua).called);
    EXPECT_EQ(text(call("Tavrel_GetItemId", {no_item}, ScriptLanguage::Eel)), "");
    EXPECT_EQ(text(call("RPR_Tavrel_GetItemId", {no_item}, ScriptLanguage::Python)), "");
  }

  for (const ScriptLanguage language : {ScriptLanguage::Lua, ScriptLanguage::Eel}) {
    EXPECT_EQ(text(call("Tavrel_GetVersion", {}, language)), std::string(core::kVersion));
    EXPECT_EQ(text(call("Tavrel_GetStatus", {}, language)), ops::status_text());
  }
  EXPECT_EQ(text(call("RPR_Tavrel_GetVersion", {}, ScriptLanguage::Python)), std::string(core::kVersion));
  EXPECT_EQ(text(call("RPR_Tavrel_GetStatus", {}, ScriptLanguage::Python)), ops::status_text());
  const reaper_sim::ScriptResult relative = call("RPR_Tavrel_ShowInLibrary", {ScriptValue("kick.wav")}, ScriptLanguage::Python);
  EXPECT_TRUE(relative.called) << relative.error;
  EXPECT_EQ(relative.value, ScriptValue(0LL)) << "false, as ctypes gives a c_byte";

  const auto show = [&](const std::string& path) {
    const reaper_sim::ScriptResult r = host().call_script("Tavrel_ShowInLibrary", {ScriptValue(path)});
    EXPECT_TRUE(r.called) << r.error;
    return std::get<bool>(r.value);
  };
  EXPECT_FALSE(show("kick.wav"));
  // The file is looked at on a worker, never on REAPER's main thread: a missing one is told later.
  const std::string missing = narrow(library() + L"\\missing.wav");
  EXPECT_TRUE(show(missing));
  EXPECT_TRUE(host().message_boxes().empty());
  ASSERT_TRUE(host().pump_until([&] { return !host().message_boxes().empty(); }, 30s));
  EXPECT_EQ(host().message_boxes()[0].text, "Tavrel cannot show this file in its library: it does not exist.\n" + missing);
  {
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path()));
    EXPECT_TRUE(show(kick));
    ASSERT_TRUE(host().pump_until([&] { return install.calls().size() == 1; }, 60s));
    EXPECT_EQ(install.calls()[0]["args"], json({"show", "sound", kick}));
  }

  const auto definition = host().script_function("Tavrel_GetItemId");
  ASSERT_TRUE(definition.has_value()) << definition.error();
  EXPECT_EQ(definition->result, "const char*");
  ASSERT_EQ(definition->parameters.size(), 1u);
  EXPECT_EQ(definition->parameters[0].type, "MediaItem*");

  host().unload();
  for (const char* name : {"Tavrel_GetItemId", "Tavrel_ShowInLibrary", "Tavrel_GetStatus", "Tavrel_GetVersion"}) {
    for (const std::string kind : {"API_", "APIdef_", "APIvararg_"}) {
      EXPECT_TRUE(host().active_registrations(kind + name).empty()) << kind << name;
    }
  }
}

}  // namespace
}  // namespace tavrel::testing
