// The two actions and the Extensions menu inside the stand-in host: registration, the menu and
// its status line, the selected sound, and Find similar sounds down to the render, with the
// real tavrel-cli.exe and the stand-in Tavrel behind it.
#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <thread>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "extension_fixture.h"
#include "launcher_install.h"
#include "library/launcher_setting.h"
#include "library/render_job.h"
#include "library/selected_sound.h"
#include "ops/dispatch.h"
#include "library/lookup_jobs.h"
#include "ops/testops.h"
#include "plugin/actions.h"
#include "server/endpoint.h"
#include "support/clock.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LibraryHostTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.model.default_fades = false;
    // Every Wine process reads as elevated; the status line is then about that alone.
    server::set_elevation_source([]() -> std::expected<bool, DWORD> { return false; });
  }
  void TearDown() override {
    ExtensionTest::TearDown();
    server::set_elevation_source(nullptr);
  }

  reaper_sim::Model& model() { return host().model(); }

  std::string sound(std::wstring_view name, double seconds) {
    const std::wstring path = *temp_ / name;
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), seconds, 48000).has_value());
    return narrow(path);
  }

  // An item at pos playing the source from its start for length seconds, on the first track.
  MediaItem* add_item(PCM_source* source, double pos, double length) {
    reaper_sim::Model& m = model();
    if (m.CountTracks(nullptr) == 0) m.InsertTrackAtIndex(0, false);
    MediaItem* item = m.AddMediaItemToTrack(m.GetTrack(nullptr, 0));
    MediaItem_Take* take = m.AddTakeToMediaItem(item);
    PCM_source* placeholder = m.GetMediaItemTake_Source(take);
    m.SetMediaItemTake_Source(take, source);
    m.PCM_Source_Destroy(placeholder);
    m.SetMediaItemInfo_Value(item, "D_POSITION", pos);
    m.SetMediaItemInfo_Value(item, "D_LENGTH", length);
    return item;
  }
  MediaItem* add_file_item(const std::string& file, double pos, double length) {
    return add_item(model().PCM_Source_CreateFromFile(file.c_str()), pos, length);
  }
  void select_only(MediaItem* item) {
    model().SelectAllMediaItems(nullptr, false);
    if (item != nullptr) model().SetMediaItemSelected(item, true);
  }

  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : host_boxes()) texts.push_back(box.text);
    return texts;
  }
  // The texts of the message boxes shown after the first `before`.
  std::vector<std::string> boxes_since(std::size_t before) const {
    const std::vector<std::string> all = boxes();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  const std::vector<reaper_sim::MessageBoxCall>& host_boxes() const {
    return const_cast<LibraryHostTest*>(this)->host().message_boxes();
  }

  // A worker's body on a thread of its own (the stand-in aborts on any REAPER call from it),
  // then the queue drained on this main thread.
  void run_worker(std::function<void()> body) {
    std::thread(std::move(body)).join();
    host().fire_timers();
  }

  bool pump_until(const std::function<bool()>& done) { return host().pump_until(done, 60s); }

  // The launcher as Tavrel reports it in "hello".
  void hello(const LauncherInstall& install) {
    const std::string answer =
        ops::dispatch_op("hello", {{"v", 1}, {"op", "hello"}, {"tavrel_cli", install.launcher()}});
    ASSERT_TRUE(json::parse(answer)["ok"].get<bool>()) << answer;
  }

  // What the action hands the find-similar worker for an item at 0 that plays its file from the
  // start for `length` seconds, untrimmed and unprocessed.
  library::SimilarRequest similar_request(const LauncherInstall& install, const std::string& file, MediaItem* item,
                                          double length) {
    return {.launcher = install.launcher(),
            .path = file,
            .item = item,
            .take = model().GetActiveTake(item),
            .position = 0,
            .length = length,
            .rate = 1,
            .from = 0,
            .to = length};
  }

  // What the decision makes of an item at 0 playing `length` seconds of its file, to be rendered.
  library::SimilarRequest render_request(const LauncherInstall& install, const std::string& file, MediaItem* item,
                                         double length) {
    library::SimilarRequest request = similar_request(install, file, item, length);
    request.processed = true;
    return request;
  }

  std::wstring render_base() const { return *temp_ / L"tavrel-render"; }
  std::vector<std::wstring> render_folders() const {
    std::vector<std::wstring> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(render_base(), ec))
      out.push_back(entry.path().wstring());
    return out;
  }
  static std::vector<std::string> files_in(const std::wstring& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(narrow(entry.path().filename().wstring()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LibraryHostTest, ActionsHooksAndMenuAreRegisteredAndTheHooksRemovedInOrder) {
  ASSERT_EQ(load(), 1);
  const plugin::CommandIds ids = plugin::command_ids();
  ASSERT_NE(ids.show, 0);
  ASSERT_NE(ids.similar, 0);
  const reaper_sim::ActionInfo* show = host().action("TAVREL_SHOW_IN_LIBRARY");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->id, ids.show);
  EXPECT_EQ(show->section, 0);
  EXPECT_EQ(show->name, "Tavrel: Show in library");
  EXPECT_TRUE(contains(file_log(),
                       fmt::format("actions: show={} similar={} hookcommand2=1 hookcommand=1", ids.show, ids.similar)));
  EXPECT_TRUE(contains(file_log(), "menus: hookcustommenu=1 AddExtensionsMainMenu=Some(true)"));

  const json snapshot = ops::state_snapshot();
  EXPECT_EQ(snapshot["actions"], json::parse(fmt::format(
                                     R"([{{"id":{},"name":"Tavrel: Show in library","named":"_TAVREL_SHOW_IN_LIBRARY"}},
                                         {{"id":{},"name":"Tavrel: Find similar sounds","named":"_TAVREL_FIND_SIMILAR"}}])",
                                     ids.show, ids.similar)));
  const reaper_sim::ActionInfo* status_action = host().action("TAVREL_STATUS");
  ASSERT_NE(status_action, nullptr);
  EXPECT_EQ(status_action->id, ids.status);
  EXPECT_EQ(status_action->name, "Tavrel: Show connection status");
  const json menu = json::parse(fmt::format(R"([{{"id":0,"text":"Tavrel","sub":[
      {{"id":{},"text":"Tavrel: not connected"}},{{"id":0,"text":"-"}},
      {{"id":{},"text":"Show in library"}},{{"id":{},"text":"Find similar sounds"}},
      {{"id":{},"text":"Write sound manifest"}},{{"id":{},"text":"Select library sounds in project"}}]}}])",
                                            ids.status, ids.show, ids.similar, ids.manifest, ids.select_library));
  EXPECT_EQ(snapshot["menu"], menu);
  EXPECT_EQ(ops::menu_dump(host().menus().file(), 0).size(), 2u) << "other menus are left alone";

  // Before each display the menu is rebuilt from its commands (as a customised one is): the
  // status line is found by its command and grayed there.
  const HMENU shown = host().show_extensions_menu();
  ASSERT_NE(shown, host().menus().extensions());
  EXPECT_EQ(ops::menu_dump(shown, 0), menu);
  MENUITEMINFOW status{};
  status.cbSize = sizeof status;
  status.fMask = MIIM_STATE;
  ASSERT_TRUE(GetMenuItemInfoW(GetSubMenu(shown, 0), 0, TRUE, &status));
  EXPECT_EQ(status.fState & (MFS_DISABLED | MFS_GRAYED), MFS_DISABLED | MFS_GRAYED);
  EXPECT_FALSE(host().choose_menu_item(shown, static_cast<UINT>(ids.status))) << "the status line cannot be chosen";

  // The action shows the same text.
  api::host().Main_OnCommand(ids.status, 0);
  EXPECT_EQ(boxes(), std::vector<std::string>{"Tavrel: not connected"});

  // Commands that are not ours reach their owner.
  EXPECT_FALSE(plugin::hook_command(ids.similar + 100, 0));
  EXPECT_FALSE(plugin::hook_command2(nullptr, 0, 0, -1, 0, nullptr));
  MediaItem* item = add_file_item(sound(L"a.wav", 1), 0, 1);
  select_only(item);
  api::host().Main_OnCommand(40289, 0);  // Item: Unselect all items
  EXPECT_EQ(model().CountSelectedMediaItems(nullptr), 0);

  // Chosen from the menu with nothing selected: the message, no thread, no launcher asked.
  EXPECT_TRUE(host().choose_menu_item(shown, static_cast<UINT>(ids.show)));
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Tavrel: not connected", "Select an item first."}));
  EXPECT_EQ(host_boxes()[1].title, "Tavrel");
  EXPECT_EQ(host_boxes()[1].type, 0);
  EXPECT_TRUE(contains(file_log(), "message: Select an item first."));

  const std::size_t before = host().register_calls().size();
  host().unload();
  std::vector<std::string> removed;
  for (std::size_t i = before; i < host().register_calls().size(); ++i) {
    removed.push_back(host().register_calls()[i].name);
    EXPECT_EQ(host().register_calls()[i].result, 1) << host().register_calls()[i].name;
  }
  std::vector<std::string> expected = {"-timer", "-hookcustommenu", "-hookcommand2", "-hookcommand"};
  for (const char* name : {"Tavrel_GetItemId", "Tavrel_ShowInLibrary", "Tavrel_GetStatus", "Tavrel_GetVersion"}) {
    for (const char* kind : {"-API_", "-APIdef_", "-APIvararg_"}) expected.push_back(std::string(kind) + name);
  }
  EXPECT_EQ(removed, expected);
  EXPECT_NE(host().action("TAVREL_FIND_SIMILAR"), nullptr) << "actions stay registered";
}

std::atomic<std::int64_t> g_now{0};
std::int64_t fake_system() { return g_now.load(); }

TEST_F(LibraryHostTest, TheStatusLineSaysConnectedForNinetySecondsAfterARequest) {
  ASSERT_EQ(load(), 1);
  struct Restore {
    ~Restore() { support::set_system_source(nullptr); }
  } restore;
  constexpr std::int64_t t = 1'800'000'000;
  const auto at = [](std::int64_t unix_seconds) { g_now = unix_seconds * 10'000'000 + support::kUnixEpochAsFiletime; };
  support::set_system_source(&fake_system);
  at(t);
  ASSERT_EQ(json::parse(ops::dispatch_op("hello", {{"v", 1}, {"op", "hello"}}))["ok"], true);
  const auto status_shown = [&] {
    return ops::menu_dump(host().show_extensions_menu(), 0)[0]["sub"][0]["text"].get<std::string>();
  };
  at(t + 90);
  EXPECT_EQ(status_shown(), "Tavrel: connected");
  at(t + 91);
  EXPECT_EQ(status_shown(), "Tavrel: not connected");
  EXPECT_EQ(ops::state_snapshot()["status"], "Tavrel: not connected");
}

TEST_F(LibraryHostTest, AnOldHostGetsOnlyTheStatusLine) {
  options_.omit = {"TakeFX_GetOffline"};
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(host().action("TAVREL_SHOW_IN_LIBRARY"), nullptr);
  EXPECT_EQ(host().active_registrations("hookcommand").size(), 1u) << "the status action runs through them";
  EXPECT_TRUE(contains(file_log(), "menus: hookcustommenu=1 AddExtensionsMainMenu=Some(true)"));
  // The status line keeps a command of its own, so that it survives a customised menu.
  const reaper_sim::ActionInfo* status = host().action("TAVREL_STATUS");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(ops::menu_dump(host().show_extensions_menu(), 0),
            json::parse(fmt::format(R"([{{"id":0,"text":"Tavrel","sub":[{{"id":{},"text":"Tavrel: requires a newer REAPER"}}]}}])",
                                    status->id)));
}

TEST_F(LibraryHostTest, ResolvesTheSelectedSound) {
  options_.model.offline_missing = true;
  ASSERT_EQ(load(), 1);
  reaper_sim::Model& m = model();
  const std::string file = sound(L"kick.wav", 4);

  // A section of a reversed section of the file.
  PCM_source* inner = m.make_section(m.PCM_Source_CreateFromFile(file.c_str()), 0.5, 3, true);
  PCM_source* outer = m.make_section(inner, 0.25, 2, false);
  MediaItem* nested = add_item(outer, 0, 2);
  MediaItem* plain = add_item(m.PCM_Source_CreateFromFile(file.c_str()), 5, 4);
  MediaItem* midi = add_item(m.make_midi_source(4), 10, 1);
  MediaItem* midi_section = add_item(m.make_section(m.make_midi_source(4), 0, 2, false), 12, 1);
  MediaItem* empty = m.AddMediaItemToTrack(m.GetTrack(nullptr, 0));

  select_only(nullptr);
  EXPECT_EQ(library::resolve_selected_sound().error(), "Select an item first.");
  select_only(plain);
  m.SetMediaItemSelected(midi, true);
  EXPECT_EQ(library::resolve_selected_sound().error(), "Select exactly one item.");
  for (MediaItem* item : {midi, empty}) {
    select_only(item);
    EXPECT_EQ(library::resolve_selected_sound().error(), "Select an audio take.");
  }
  select_only(midi_section);
  EXPECT_EQ(library::resolve_selected_sound().error(), "The source file path cannot be passed to Tavrel.");

  select_only(nested);
  auto sound = library::resolve_selected_sound();
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(sound->path, file);
  EXPECT_DOUBLE_EQ(sound->section_offset, 0.75);
  EXPECT_TRUE(sound->reversed);
  EXPECT_EQ(sound->item, nested);
  EXPECT_EQ(m.GetMediaSourceParent(sound->source), nullptr);

  select_only(plain);
  sound = library::resolve_selected_sound();
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->section_offset, 0);
  EXPECT_FALSE(sound->reversed);
  EXPECT_EQ(sound->source, m.GetMediaItemTake_Source(m.GetActiveTake(plain)));
  EXPECT_TRUE(host().message_boxes().empty()) << "resolving shows nothing itself";
  EXPECT_TRUE(m.faults().empty()) << ::testing::PrintToString(m.faults());
}

TEST_F(LibraryHostTest, ShowInLibrary) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  hello(install);
  const std::string file = sound(L"Kick 01.wav", 1);
  select_only(add_file_item(file, 0, 1));

  // Through the action: the worker runs the launcher with the sound.
  {
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path()));
    EXPECT_TRUE(host().choose_menu_item(host().menus().extensions(), static_cast<UINT>(plugin::command_ids().show)));
    ASSERT_TRUE(pump_until([&] { return install.calls().size() == 1; }));
    EXPECT_EQ(install.calls()[0]["args"], json({"show", "sound", file}));
    EXPECT_TRUE(contains(file_log(), "show sound: " + file));
  }

  // What each answer shows.
  struct Case {
    std::string script;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"exit 0", {}},
      {"print {\"error\":{\"code\":\"notFound\",\"message\":\"not in the library\"}}\nexit 2", {}},
      {"print {\"error\":{\"code\":\"busy\",\"message\":\"Tavrel is busy\",\"hint\":\"Try again\"}}\nexit 2",
       {"Tavrel is busy\nTry again"}},
      {"exit 3", {"Tavrel is not running."}},
      {"exit 7", {"Tavrel could not accept the request (exit code 7)."}},
  };
  for (const Case& c : cases) {
    const std::size_t before = host().message_boxes().size();
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen(c.script));
    run_worker([&] { library::show_sound_job(install.launcher(), file); });
    EXPECT_EQ(boxes_since(before), c.boxes) << c.script;
  }
}

TEST_F(LibraryHostTest, FindSimilarRendersTheSelectedPartAndRestoresTheProject) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  hello(install);
  host().renderer().options().project_copy = true;
  host().renderer().options().peaks = true;
  const std::string file = sound(L"kick.wav", 2);
  MediaItem* item = add_file_item(file, 10, 2);
  select_only(item);
  double start = 10.5, end = 11.5;
  model().GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  reaper_sim::RenderSettings& settings = host().renderer().settings(nullptr);
  settings.texts["RENDER_FILE"] = R"(C:\Renders)";
  settings.numbers["RENDER_STARTPOS"] = 3.25;
  const reaper_sim::RenderSettings settings_before = settings;
  const reaper_sim::ProjectState before = model().state();

  const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path() +
                                                  "\non show similar * --delete-source --delete-source-dir\n"
                                                  "print {\"ok\":true,\"result\":{\"warnings\":[\"clipped\"]}}"));
  api::host().Main_OnCommand(plugin::command_ids().similar, 0);
  ASSERT_TRUE(pump_until([&] { return install.calls().size() == 2 && !host().console().empty(); }))
      << ::testing::PrintToString(file_log());

  EXPECT_TRUE(contains(file_log(), "find similar: " + file +
                                       " trimmed=true processed=false (src_len=2.0000 loop=false offs=0.0000 "
                                       "rate=1.0000 from=10.5000 to=11.5000)"));
  EXPECT_EQ(install.calls()[0]["args"], json({"probe", "files", file}));
  const json handed = install.calls()[1]["args"];
  ASSERT_EQ(handed.size(), 5u);
  const std::string rendered = handed[2];
  EXPECT_EQ(handed[3], "--delete-source");
  EXPECT_EQ(handed[4], "--delete-source-dir");
  const std::vector<std::wstring> folders = render_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(rendered, narrow(folders[0]) + R"(\kick [0.500-1.500 s].wav)");
  EXPECT_EQ(files_in(folders[0]), std::vector<std::string>{"kick [0.500-1.500 s].wav"}) << "side files removed";
  EXPECT_TRUE(contains(file_log(), "find similar: rendered " + rendered));
  EXPECT_EQ(host().console(), "Tavrel: find similar\n  render: " + rendered + "\n  clipped\n");
  EXPECT_TRUE(host().message_boxes().empty()) << ::testing::PrintToString(boxes());

  // The WAV holds what the selection plays: the file from 0.5 s to 1.5 s.
  const auto info = wav::read_wav_info(std::filesystem::path(widen(rendered)));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->spec.bits, 24);
  ASSERT_EQ(info->frames, 48000u);
  const auto got = wav::read_frames(std::filesystem::path(widen(rendered)), *info, 0, info->frames);
  const auto source_info = wav::read_wav_info(std::filesystem::path(widen(file)));
  const auto want = wav::read_frames(std::filesystem::path(widen(file)), *source_info, 24000, 48000);
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->size(), want->size());
  double worst = 0;
  for (std::size_t i = 0; i < got->size(); ++i) worst = std::max(worst, static_cast<double>(std::abs((*got)[i] - (*want)[i])));
  EXPECT_LT(worst, 1e-5);

  // The project is as it was, with one undo point more; the render settings read back the same.
  const reaper_sim::ProjectState after = model().state();
  EXPECT_EQ(after.tracks, before.tracks);
  ASSERT_EQ(after.undo_descriptions.size(), before.undo_descriptions.size() + 1);
  EXPECT_EQ(after.undo_descriptions.back(), "Tavrel: render for similar search (item restored)");
  EXPECT_EQ(host().renderer().settings(nullptr), settings_before);
  EXPECT_EQ(host().renderer().renders(), 1);
  // Rendered as the item plays: no normalizing, trimming or dither, REAPER's whole 24-bit block.
  const reaper_sim::RenderSettings& used = host().renderer().last_used();
  EXPECT_EQ(used.numbers.at("RENDER_NORMALIZE"), 0);
  EXPECT_EQ(used.numbers.at("RENDER_DITHER"), 0);
  EXPECT_EQ(used.texts.at("RENDER_FORMAT"), "ZXZhdxgAAQ==");
  EXPECT_NE(settings_before.numbers.at("RENDER_NORMALIZE"), 0) << "the project's own settings were put back";
  EXPECT_TRUE(model().faults().empty()) << ::testing::PrintToString(model().faults());
}

// Something else may change the item while Tavrel is asked; the render then would play another
// range, and put the old values back afterwards. It is refused like a changed selection.
TEST_F(LibraryHostTest, TheRenderChecksTheItemStillPlaysWhatWasDecided) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  const std::string file = sound(L"snare.wav", 2);
  using Change = std::function<void(reaper_sim::Model&, MediaItem*, MediaItem_Take*)>;
  const std::pair<const char*, Change> changes[] = {
      {"moved", [](auto& m, MediaItem* i, MediaItem_Take*) { m.SetMediaItemInfo_Value(i, "D_POSITION", 0.5); }},
      {"trimmed", [](auto& m, MediaItem* i, MediaItem_Take*) { m.SetMediaItemInfo_Value(i, "D_LENGTH", 1.5); }},
      {"slipped", [](auto& m, MediaItem*, MediaItem_Take* t) { m.SetMediaItemTakeInfo_Value(t, "D_STARTOFFS", 0.25); }},
      {"sped up", [](auto& m, MediaItem*, MediaItem_Take* t) { m.SetMediaItemTakeInfo_Value(t, "D_PLAYRATE", 2); }},
      {"another take",
       [](auto& m, MediaItem* i, MediaItem_Take*) {
         m.AddTakeToMediaItem(i);
         m.SetMediaItemInfo_Value(i, "I_CURTAKE", 1);
       }},
  };
  for (const auto& [what, change] : changes) {
    MediaItem* item = add_file_item(file, 0, 2);
    select_only(item);
    const library::SimilarRequest r = render_request(install, file, item, 2);
    change(model(), item, r.take);
    const reaper_sim::ProjectState before = model().state();
    library::render_job(r);
    EXPECT_EQ(boxes().back(), "The selection changed while asking Tavrel. Run Find similar sounds again.") << what;
    EXPECT_EQ(model().state().tracks, before.tracks) << what;
    model().DeleteTrackMediaItem(model().GetMediaItem_Track(item), item);
  }
  EXPECT_EQ(host().renderer().renders(), 0);
}

// Find similar's own render runs its progress window (a modal loop) inside our job: what is
// queued meanwhile waits for the render, and the render itself is not held back.
TEST_F(LibraryHostTest, OurOwnRenderIsNotHeldBackAndJobsQueuedDuringItWait) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  const std::string file = sound(L"snare.wav", 1);
  MediaItem* item = add_file_item(file, 0, 1);
  select_only(item);
  const library::SimilarRequest r = render_request(install, file, item, 1);
  // A timer of another extension, called inside the progress window like ours.
  static std::vector<std::string> events;
  static reaper_sim::Host* sim = nullptr;
  sim = &host();
  const auto timer = +[] {
    if (IsWindowEnabled(sim->main_window()) || !events.empty()) return;
    events.push_back("render window open");
    core::post_to_main([] { events.push_back("job after " + std::to_string(sim->renderer().renders()) + " render"); });
  };
  ASSERT_EQ(host().on_register("timer", reinterpret_cast<void*>(timer)), 1);
  const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("exit 0"));
  core::post_to_main([r] { library::render_job(r); });
  ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));
  host().on_register("-timer", reinterpret_cast<void*>(timer));
  EXPECT_EQ(events, (std::vector<std::string>{"render window open", "job after 1 render"}));
  EXPECT_EQ(host().renderer().written().size(), 1u);
}

TEST_F(LibraryHostTest, FindSimilarAfterTheProbe) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  const std::string file = sound(L"kick.wav", 2);
  MediaItem* item = add_file_item(file, 0, 2);
  select_only(item);
  const library::SimilarRequest plain = similar_request(install, file, item, 2);
  struct Case {
    std::string script;
    bool processed;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> boxes;
  };
  const std::string record = "record " + install.calls_path() + "\n";
  const Case cases[] = {
      {"on probe ...\nexit 0", false, {{"probe", "files", file}, {"show", "similar", file}}, {}},
      {"on probe ...\nexit 0\non ...\nprint {\"error\":{\"message\":\"no index\"}}\nexit 1",
       false,
       {{"probe", "files", file}, {"show", "similar", file}},
       {"no index"}},
      {"exit 3", true, {{"probe", "files", file}}, {"Tavrel is not running."}},
      {"exit 9", false, {{"probe", "files", file}}, {"Tavrel could not check the file (exit code 9)."}},
  };
  for (const Case& c : cases) {
    DeleteFileW(install.calls_file().c_str());
    const std::size_t before = host().message_boxes().size();
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen(record + c.script));
    library::SimilarRequest r = plain;
    r.processed = c.processed;
    run_worker([&] { library::find_similar_job(r); });
    std::vector<std::vector<std::string>> calls;
    for (const json& call : install.calls()) calls.push_back(call["args"]);
    EXPECT_EQ(calls, c.calls) << c.script;
    EXPECT_EQ(boxes_since(before), c.boxes) << c.script;
  }

  // Exit 4 asks for a render; the selection changed meanwhile, so nothing is rendered.
  const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("exit 4"));
  select_only(nullptr);
  run_worker([&] { library::find_similar_job(plain); });
  EXPECT_EQ(boxes().back(), "The selection changed while asking Tavrel. Run Find similar sounds again.");
  EXPECT_EQ(host().renderer().renders(), 0);
  EXPECT_FALSE(std::filesystem::exists(render_base()));
}

// A Tavrel that writes without pause keeps neither action past the limit: the user is told,
// and nothing is rendered.
TEST_F(LibraryHostTest, BothActionsEndAFloodingTavrelAtTheLimit) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  const std::string file = sound(L"kick.wav", 2);
  MediaItem* item = add_file_item(file, 0, 2);
  select_only(item);
  library::SimilarRequest similar = similar_request(install, file, item, 2);
  similar.trimmed = true;
  struct Case {
    const char* action;
    std::function<void()> job;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"Show in library", [&] { library::show_sound_job(install.launcher(), file); }, {"show", "sound", file}},
      {"Find similar sounds", [&] { library::find_similar_job(similar); }, {"probe", "files", file}},
  };
  const FakeClock clock;
  const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path() + "\nflood {\"ok\":true}"));
  for (const Case& c : cases) {
    DeleteFileW(install.calls_file().c_str());
    const std::size_t before = host().message_boxes().size();
    BackgroundRun<void> worker(c.job);
    ASSERT_TRUE(install.wait_for_calls(1)) << c.action;
    EXPECT_EQ(install.calls()[0]["args"], json(c.args)) << c.action;
    worker.end_on_leave(install.calls()[0]["pid"].get<DWORD>());
    FakeClock::advance(15s);
    ASSERT_EQ(worker.future().wait_for(30s), std::future_status::ready) << c.action;
    host().fire_timers();
    EXPECT_EQ(boxes_since(before), std::vector<std::string>{"Tavrel did not answer within 15 seconds"}) << c.action;
  }
  EXPECT_EQ(host().renderer().renders(), 0);
  EXPECT_FALSE(std::filesystem::exists(render_base()));
  EXPECT_TRUE(model().faults().empty()) << ::testing::PrintToString(model().faults());
}

// A crash, or a Tavrel that never took its file, leaves render folders behind. At load those
// the extension made more than a day ago go, files and all; nothing else under tavrel-render
// does, nor one whose hand-over is still under way.
TEST_F(LibraryHostTest, RenderFoldersLeftForMoreThanADayAreRemovedAtLoad) {
  const std::wstring base = *temp_ / L"tavrel-render";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  const auto folder_with = [&](const std::wstring& name, std::initializer_list<std::wstring> files) {
    const std::wstring folder = base + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const std::wstring& file : files) write_file(folder + L"\\" + file, "x");
    return folder;
  };
  const std::int64_t now = (support::system_time_100ns() - support::kUnixEpochAsFiletime) / 10'000'000;
  const std::wstring old = folder_with(L"1600000000-000123", {L"kick [0.000-1.000 s].wav", L"kick.wav.reapeaks"});
  const std::wstring held = folder_with(L"1600000000-000124", {L"snare [0.000-1.000 s].wav"});
  const std::wstring recent = folder_with(std::to_wstring(now - 23 * 3600) + L"-000001", {L"a.wav"});
  const std::wstring with_folder = folder_with(L"1600000000-000125", {L"a.wav"});
  ASSERT_TRUE(CreateDirectoryW((with_folder + L"\\mine").c_str(), nullptr));
  const std::wstring other_name = folder_with(L"1600000000-12345", {L"a.wav"});
  const std::wstring users = folder_with(L"Tavrel notes", {L"a.txt"});
  write_file(base + L"\\1600000000-000126", "a file, not a folder");
  library::hold_render_folder(held);

  ASSERT_EQ(load(), 1);
  const std::string removed = "古い書き出しフォルダを消した: " + narrow(old);
  for (int i = 0; i < 2000 && !contains(file_log(), removed); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(contains(file_log(), removed)) << ::testing::PrintToString(file_log());
  EXPECT_FALSE(file_exists(old));
  for (const std::wstring& kept : {held, recent, with_folder, other_name, users, base + L"\\1600000000-000126"}) {
    EXPECT_TRUE(file_exists(kept)) << narrow(kept);
  }
  EXPECT_TRUE(file_exists(with_folder + L"\\a.wav")) << "a folder holding a folder is left whole";
  EXPECT_TRUE(contains(file_log(), "古い書き出しフォルダ " + narrow(with_folder) + " はファイル以外を含むので残す"));

  library::let_go_of_render_folder(held);
  library::remove_old_render_folders();
  EXPECT_FALSE(file_exists(held)) << "once its hand-over has ended";
}

TEST_F(LibraryHostTest, RenderOutcomesLeaveNoFolderBehindUnlessTheUserMustLook) {
  ASSERT_EQ(load(), 1);
  const LauncherInstall install;
  const std::string file = sound(L"snare.wav", 1);
  MediaItem* item = add_file_item(file, 0, 1);
  select_only(item);
  const library::SimilarRequest r = render_request(install, file, item, 1);
  const reaper_sim::RenderSettings settings = host().renderer().settings(nullptr);
  const auto count_message = [](int n, const std::wstring& folder) {
    return fmt::format("Render produced {} file(s) in\n{}\nExpected exactly one. Check the project render format.", n,
                       narrow(folder));
  };

  // Cancelled: nothing rendered, the empty folder removed.
  host().renderer().options() = {.cancelled = true};
  library::render_job(r);
  ASSERT_EQ(host().message_boxes().size(), 1u);
  EXPECT_TRUE(render_folders().empty());
  EXPECT_TRUE(boxes()[0].starts_with("Render produced 0 file(s) in\n" + narrow(render_base())));
  EXPECT_EQ(host().renderer().settings(nullptr), settings);

  // Two results: the folder stays for the user to look at.
  host().renderer().options() = {.stats = true};
  library::render_job(r);
  ASSERT_EQ(render_folders().size(), 1u);
  const std::wstring kept = render_folders()[0];
  EXPECT_EQ(boxes().back(), count_message(2, kept));
  EXPECT_EQ(files_in(kept), (std::vector<std::string>{"render_stats.html", "snare [0.000-1.000 s].wav"}));
  EXPECT_EQ(host().renderer().settings(nullptr), settings);

  // One result that Tavrel refuses: the message, and the file and its folder are removed.
  host().renderer().options() = {};
  const ScopedEnv env(L"TAVREL_SIM_SCRIPT",
                      widen("record " + install.calls_path() +
                            "\nprint {\"error\":{\"message\":\"cannot read\",\"hint\":\"check the format\"}}\nexit 1"));
  const std::size_t boxes_before = host().message_boxes().size();
  library::render_job(r);
  ASSERT_TRUE(pump_until([&] { return host().message_boxes().size() > boxes_before; }));
  EXPECT_EQ(boxes().back(), "cannot read\ncheck the format");
  ASSERT_EQ(install.calls().size(), 1u);
  const std::string handed = install.calls()[0]["args"][2];
  ASSERT_TRUE(pump_until([&] { return render_folders().size() == 1; }));
  EXPECT_EQ(render_folders(), std::vector<std::wstring>{kept});
  EXPECT_FALSE(file_exists(widen(handed)));
  EXPECT_EQ(host().renderer().renders(), 3);
  EXPECT_EQ(host().renderer().settings(nullptr), settings);
  EXPECT_TRUE(model().faults().empty()) << ::testing::PrintToString(model().faults());
}

}  // namespace
}  // namespace tavrel::testing
