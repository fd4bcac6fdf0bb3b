// The drop operations with the extension in process: what needs a clock the test moves (the
// 600 s arm lifetime, the 3 s and 120 s waits), a copy job the test holds back, a thread that
// cannot start, and a creation time Wine cannot show.
#include "drop.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "copy/copy_seams.h"
#include "core/main_queue.h"
#include "extension_fixture.h"
#include "ops/dispatch.h"
#include "replace/copy_job.h"
#include "replace/project_scan.h"
#include "replace/drop_registry.h"
#include "replace/replacement.h"
#include "support/clock.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The copy jobs' thread bodies, held until the test runs them.
std::vector<std::move_only_function<void()>> g_held_jobs;
std::expected<void, DWORD> hold_job(std::wstring, std::move_only_function<void()> body) {
  g_held_jobs.push_back(std::move(body));
  return {};
}
std::expected<void, DWORD> no_thread(std::wstring, std::move_only_function<void()>) {
  return std::unexpected(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// Every sleep of the drop wait moves the fake clock instead; counted.
std::atomic<int> g_sleeps{0};
void fake_sleep(std::chrono::milliseconds d) {
  ++g_sleeps;
  FakeClock::advance(d);
}

class DropTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    media_ = *temp_ / L"media";
    library_ = *temp_ / L"library";
    CreateDirectoryW(library_.c_str(), nullptr);
    options_.model.media_dir = narrow(media_);
    ASSERT_EQ(load(), 1);
    // A project state with an undo point, so that undoing a drop returns to it.
    auto& model = host().model();
    model.Undo_BeginBlock2(nullptr);
    model.InsertTrackAtIndex(0, true);
    model.Undo_EndBlock2(nullptr, "setup", -1);
  }
  void TearDown() override {
    copy::seams::set_copy_thread_starter(nullptr);
    copy::seams::set_write(nullptr);
    copy::seams::set_retry_wait(nullptr);
    copy::seams::set_file_facts(nullptr);
    replace::seams::set_creation_time(nullptr);
    replace::seams::set_arm_bytes_limit(0);
    support::set_sleeper(nullptr);
    ExtensionTest::TearDown();
  }

  std::string sound(std::wstring_view name) {
    const std::wstring path = library_ + L"\\" + std::wstring(name);
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), 1.0).has_value());
    return narrow(path);
  }

  // One request dispatched on a connection-like thread; its answer once the host's main loop
  // has run until it came.
  static std::future<std::string> begin(json request) {
    const std::string op = request["op"];
    return std::async(std::launch::async, [op, request] { return ops::dispatch_op(op, request); });
  }
  json finish(std::future<std::string>& answer) {
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
  json call(json request) {
    auto answer = begin(std::move(request));
    return finish(answer);
  }
  static json replace_request(const std::string& arm, const std::vector<std::string>& paths,
                              std::vector<std::string> files, json options = json::object()) {
    json items = json::array();
    for (const std::string& p : paths) items.push_back({{"path", p}});
    options["replace_drop"] = {{"arm", arm}, {"files", files}};
    return {{"op", "send"}, {"payload", {{"ticket", "t"}, {"items", items}, {"options", options}}}};
  }
  json replacing(const std::string& arm, const std::vector<std::string>& paths, std::vector<std::string> files,
                 json options = json::object()) {
    return call(replace_request(arm, paths, std::move(files), std::move(options)));
  }
  json sending(const std::vector<std::string>& paths) {
    json items = json::array();
    for (const std::string& p : paths) items.push_back({{"path", p}});
    return call({{"op", "send"}, {"payload", {{"items", items}}}});
  }
  json copies_when_done(const std::string& arm) {
    json answer;
    for (int i = 0; i < 500; ++i) {
      answer = call({{"op", "drop_copies"}, {"arm", arm}});
      if (answer["result"]["done"] == true) break;
      std::this_thread::sleep_for(20ms);
    }
    return answer;
  }
  // Runs a held copy job on a thread of its own (it may ask the main thread) while the host's
  // main loop runs.
  void run_held_job(std::size_t index) {
    ASSERT_LT(index, g_held_jobs.size());
    auto done = std::async(std::launch::async, [index] { g_held_jobs[index](); });
    ASSERT_TRUE(host().pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s));
  }
  std::string in_media(std::wstring_view name) const { return narrow(media_ + L"\\" + std::wstring(name)); }
  // Every file a take of any open project plays, and whether each is on disk.
  std::map<std::string, bool> played_files() {
    std::map<std::string, bool> files;
    for (ReaProject* project : host().model().projects()) {
      for (const auto& track : host().model().state(project).tracks) {
        for (const auto& item : track.items) {
          for (const auto& take : item.takes) {
            if (take.source) files[take.source->file] = file_exists(widen(take.source->file));
          }
        }
      }
    }
    return files;
  }
  reaper_sim::DropResult drop(std::vector<std::string> files, bool copy = false) {
    reaper_sim::DropRequest request;
    request.files = std::move(files);
    request.copy_to_media = copy;
    return reaper_sim::drop_files(host(), request);
  }

  std::wstring media_;
  std::wstring library_;
};

TEST_F(DropTest, CopiesAreReportedOnlyOnceTheJobHasRun) {
  copy::seams::set_copy_thread_starter(&hold_job);
  const std::string kick = sound(L"kick.wav");
  EXPECT_EQ(call({{"op", "drop_arm"}, {"arm", "a"}, {"items", {{{"path", kick}}}}})["result"]["copies"], nullptr);
  EXPECT_EQ(call({{"op", "drop_copies"}, {"arm", "a"}}),
            json({{"ok", true}, {"result", {{"copies", nullptr}, {"done", false}, {"warnings", json::array()}}}}));
  run_held_job(0);
  EXPECT_EQ(call({{"op", "drop_copies"}, {"arm", "a"}})["result"],
            json({{"copies", {narrow(media_ + L"\\kick.wav")}}, {"done", true}, {"warnings", json::array()}}));
}

TEST_F(DropTest, ADisarmDuringCopyingLeavesTheJobToDeleteWhatItMade) {
  copy::seams::set_copy_thread_starter(&hold_job);
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  CreateDirectoryW(media_.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(widen(snare).c_str(), (media_ + L"\\snare.wav").c_str(), FALSE));  // identical, reused
  call({{"op", "drop_arm"}, {"arm", "d"}, {"items", {{{"path", kick}}, {{"path", snare}}}}});
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "d"}})["result"], json({{"removed", 0}, {"warnings", json::array()}}))
      << "nothing was recorded yet, so nothing is deleted too early";
  run_held_job(0);
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav")) << "the job's own new copy";
  EXPECT_TRUE(file_exists(media_ + L"\\snare.wav")) << "not made by the job";
  EXPECT_TRUE(contains(file_log(), "drop_arm d: 項目 2 件、コピー 2 件 (新しく作った 1 件)、disarm 済み true"));
}

// The second item is the first one's copy-to-be: once the job made it, it is a dropped file
// as much as a copy, and the disarm must not take it.
TEST_F(DropTest, ADisarmNeverDeletesAFileThatWasDroppedAsAnItem) {
  const std::string kick = sound(L"kick.wav");
  const std::string kick_copy = in_media(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "s"}, {"items", {{{"path", kick}}, {{"path", kick_copy}}}}});
  EXPECT_EQ(copies_when_done("s")["result"]["copies"], json({kick_copy, kick_copy}));
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "s"}})["result"], json({{"removed", 0}, {"warnings", json::array()}}));
  EXPECT_TRUE(file_exists(widen(kick_copy)));
}

// What the disarm and a disarmed copy job's clean-up ask of the file system (a library folder
// of thousands of names, a share that does not answer) happens off REAPER's main thread: the
// jobs there only read the project.
TEST_F(DropTest, NoFileIsLookedAtOnTheMainThreadForADisarmOrACopyJobsCleanUp) {
  static DWORD main_thread = 0;
  static std::atomic<int> on_main{0}, elsewhere{0};
  main_thread = GetCurrentThreadId();  // the one that runs REAPER's loop here
  copy::seams::set_file_facts([](const std::wstring& path) -> std::expected<copy::seams::FileFacts, DWORD> {
    ++(GetCurrentThreadId() == main_thread ? on_main : elsewhere);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(GetLastError());
    return copy::seams::FileFacts{data.dwFileAttributes, 0,
                                  (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  });
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  const json options = {{"forbidden_dirs", {narrow(library_ + L"\\never\\made")}}};
  call({{"op", "drop_arm"}, {"arm", "d"}, {"items", {{{"path", kick}}}}, {"options", options}});
  ASSERT_EQ(copies_when_done("d")["result"]["copies"], json({in_media(L"kick.wav")}));
  const int before = elsewhere;
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "d"}})["result"]["removed"], 1);
  EXPECT_GT(elsewhere.load(), before) << "the copy was checked";

  copy::seams::set_copy_thread_starter(&hold_job);
  call({{"op", "drop_arm"}, {"arm", "j"}, {"items", {{{"path", snare}}}}, {"options", options}});
  call({{"op", "drop_disarm"}, {"arm", "j"}});
  run_held_job(0);
  EXPECT_FALSE(file_exists(media_ + L"\\snare.wav")) << "the job deleted its copy nothing uses";
  EXPECT_EQ(on_main.load(), 0);
  copy::seams::set_file_facts(nullptr);
}

// A file played under another name is the same file: here a hard link, as \\nas and
// \\nas.local are for one share.
TEST_F(DropTest, ADisarmKeepsACopyAnotherTabPlaysUnderAnotherPath) {
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "h"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("h")["result"]["copies"], json({in_media(L"kick.wav")}));
  const std::wstring other = *temp_ / L"other";
  CreateDirectoryW(other.c_str(), nullptr);
  ASSERT_TRUE(CreateHardLinkW((other + L"\\kick.wav").c_str(), (media_ + L"\\kick.wav").c_str(), nullptr));
  reaper_sim::Model& model = host().model();
  ReaProject* first = model.current_project();
  model.add_project();
  ASSERT_EQ(model.insert_items(json({{{"track", 0}, {"file", narrow(other + L"\\kick.wav")}}}).dump(), "insert"), "");
  model.set_current_project(first);
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "h"}})["result"], json({{"removed", 0}, {"warnings", json::array()}}));
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav"));
}

// A take a scan found protects its file for as long as the extension is loaded, also once the
// take is gone: an undo or a reopened project may bring it back.
TEST_F(DropTest, AFileAScanFoundInATakeIsNeverDeletedAfterwards) {
  const std::string kick = sound(L"kick.wav");
  const std::string copy = in_media(L"kick.wav");
  CreateDirectoryW(media_.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(widen(kick).c_str(), widen(copy).c_str(), FALSE));
  const std::vector<copy::CopyRecord> candidates = {{copy, std::nullopt, std::nullopt}};
  EXPECT_TRUE(replace::find_unused_files(candidates, {}, {}, {copy}).empty()) << "in use";
  std::vector<std::string> warnings;
  EXPECT_EQ(copy::delete_unused_copies(copy::decide_deletion(), replace::find_unused_files(candidates, {}, {}, {}),
                                       warnings),
            0u);
  EXPECT_TRUE(file_exists(widen(copy)));
  EXPECT_TRUE(contains(file_log(), "コピーを消さない (プロジェクトが使ったことがある): " + copy));
}

TEST_F(DropTest, AThreadThatCannotStartStillEndsTheArm) {
  copy::seams::set_copy_thread_starter(&no_thread);
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "f"}, {"items", {{{"path", kick}}, 7}}});
  const json copies = call({{"op", "drop_copies"}, {"arm", "f"}})["result"];
  EXPECT_EQ(copies["done"], true);
  EXPECT_EQ(copies["copies"], json({nullptr, nullptr}));
  ASSERT_EQ(copies["warnings"].size(), 1u);
  EXPECT_TRUE(copies["warnings"][0].get<std::string>().starts_with("could not start copying: ")) << copies;
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav"));
}

// An arm of 100,000 unusable items and one sound: every item keeps its slot, the answer lists
// 1,000 warnings, and the arm holds little more than a count.
TEST_F(DropTest, AnArmOfManyUnusableItemsAnswersEverySlotAndAThousandWarnings) {
  const std::string kick = sound(L"kick.wav");
  json items(100'001, 0);
  items[50'000] = {{"path", kick}};
  call({{"op", "drop_arm"}, {"arm", "m"}, {"items", items}});
  const json result = copies_when_done("m")["result"];
  ASSERT_EQ(result["copies"].size(), 100'001u);
  EXPECT_EQ(result["copies"][50'000], in_media(L"kick.wav"));
  EXPECT_EQ(result["copies"][0], nullptr);
  EXPECT_EQ(result["copies"][100'000], nullptr);
  ASSERT_EQ(result["warnings"].size(), 1'000u);
  EXPECT_EQ(result["warnings"][0], ": unreadable item");
  EXPECT_EQ(result["warnings"][999], "99001 more warnings were left out");
  EXPECT_LT(replace::arm_bytes_in_use(), 256u * 1024);
}

// Past the arms' limit the oldest arm goes, as past eight arms: its entry, its record and any
// work its copy job has not begun; copies already made stay on disk.
TEST_F(DropTest, ArmsHoldingMoreThanTheLimitPushOutTheOldest) {
  replace::seams::set_arm_bytes_limit(200 * 1024);
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  // A thousand unusable items whose warnings take about 265 KB.
  json heavy = json::array();
  for (int i = 0; i < 1'000; ++i) heavy.push_back({{"path", "C:\\" + std::string(250, 'x') + ".wav"}, {"rate", 0}});

  call({{"op", "drop_arm"}, {"arm", "a"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("a")["result"]["copies"], json({in_media(L"kick.wav")}));
  call({{"op", "drop_arm"}, {"arm", "b"}, {"items", heavy}});
  EXPECT_EQ(copies_when_done("b")["result"]["warnings"].size(), 1'000u);
  EXPECT_EQ(call({{"op", "drop_copies"}, {"arm", "a"}}),
            json({{"code", "bad_request"}, {"message", "unknown arm \"a\""}, {"ok", false}}));
  EXPECT_TRUE(contains(file_log(), "drop_arm a: arm が持つものが合わせて上限を超えたので押し出す"));
  EXPECT_TRUE(contains(file_log(), "drop_arm a: 期限切れか押し出されたので、コピー 1 件は消さずに残す"));
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "a"}})["result"]["removed"], 0);
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav"));

  // An arm whose copy job has not begun goes with the work it was to do.
  copy::seams::set_copy_thread_starter(&hold_job);
  call({{"op", "drop_arm"}, {"arm", "c"}, {"items", {{{"path", snare}}}}});
  call({{"op", "drop_arm"}, {"arm", "d"}, {"items", heavy}});
  run_held_job(0);
  EXPECT_TRUE(contains(file_log(), "drop_arm c: コピーの前に arm が押し出されたか期限が切れたので、コピーしない"));
  EXPECT_FALSE(file_exists(media_ + L"\\snare.wav"));
  run_held_job(1);
  EXPECT_EQ(copies_when_done("d")["result"]["warnings"].size(), 1'000u);
  EXPECT_LE(replace::arm_bytes_in_use(), 400u * 1024) << "b and d, each alone over the limit, are kept one at a time";
}

// No file has such a path; the arm is refused before anything is armed.
TEST_F(DropTest, AnItemPathLongerThanWindowsTakesIsRefusedBeforeArming) {
  const std::string kick = sound(L"kick.wav");
  EXPECT_EQ(
      call({{"op", "drop_arm"}, {"arm", "l"}, {"items", {{{"path", kick}}, 3, {{"path", std::string(32'768, 'x')}}}}}),
      json({{"code", "bad_request"},
            {"message", "items[2].path is too long for a Windows path (more than 32,767 UTF-16 units)"},
            {"ok", false}}));
  EXPECT_EQ(call({{"op", "drop_copies"}, {"arm", "l"}})["code"], "bad_request");
}

TEST_F(DropTest, AnArmExpiresAfter600Seconds) {
  const FakeClock clock;
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "old"}});
  call({{"op", "drop_arm"}, {"arm", "young"}});
  ASSERT_EQ(drop({kick}).inserted, 1);
  FakeClock::advance(600s);
  EXPECT_EQ(replacing("young", {kick}, {"kick.wav"})["replaced"], true) << "600 s is not older than 600 s";
  ASSERT_EQ(drop({kick}).inserted, 1);
  FakeClock::advance(1ms);
  const json answer = replacing("old", {kick}, {"kick.wav"});
  EXPECT_EQ(answer["warnings"],
            json({"the drop was left as REAPER inserted it (the drag was not armed, or its arm expired or was already "
                  "used)"}));
  // Its table entry goes with the next arm of another name, so the name is free again.
  EXPECT_EQ(call({{"op", "drop_arm"}, {"arm", "old"}})["message"], "the arm \"old\" is already in use");
  call({{"op", "drop_arm"}, {"arm", "other"}});
  EXPECT_EQ(call({{"op", "drop_arm"}, {"arm", "old"}})["ok"], true);
}

TEST_F(DropTest, TheWaitGivesUpAfter3SecondsWithoutADialogAnd120WithOne) {
  const FakeClock clock;
  support::set_sleeper(&fake_sleep);
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "w"}});
  // No drop ever lands.
  EXPECT_EQ(replacing("w", {kick}, {"kick.wav"})["warnings"],
            json({"the drop was left as REAPER inserted it (REAPER did not insert any item)"}));
  EXPECT_EQ(g_sleeps.load(), 30) << "3 s in steps of 100 ms";

  // A dialog that stays open: the wait gives up after 120 s, and the placement then waits for
  // the dialog like every job that changes the project.
  g_sleeps = 0;
  call({{"op", "drop_arm"}, {"arm", "w2"}});
  EnableWindow(host().main_window(), FALSE);
  auto answer = std::async(std::launch::async, [&] {
    return ops::dispatch_op(
        "send", {{"op", "send"},
                 {"payload",
                  {{"ticket", "t"},
                   {"items", {{{"path", kick}}}},
                   {"options", {{"replace_drop", {{"arm", "w2"}, {"files", {"kick.wav"}}}}}}}}});
  });
  ASSERT_TRUE(host().pump_until([] { return g_sleeps.load() == 1200 && core::pending_main_jobs() == 1; }, 60s));
  host().pump_for(50ms);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  EnableWindow(host().main_window(), TRUE);
  ASSERT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
  EXPECT_EQ(json::parse(answer.get())["replaced"], false);
  EXPECT_EQ(g_sleeps.load(), 1200) << "120 s in steps of 100 ms";
  int logged = 0;
  for (const std::string& line : file_log()) logged += line == "置き直し t: REAPER の問いに利用者が答えるのを待つ";
  EXPECT_EQ(logged, 1);
}

class ArmDuringADialog : public DropTest, public ::testing::WithParamInterface<DialogCase> {};

// "drop_arm" snapshots the project: not while a dialog of REAPER's is open. It waits for it,
// is answered busy once it has waited more than 10 seconds, or "shutting down" when REAPER
// unloads; then nothing is armed and nothing copied.
TEST_P(ArmDuringADialog, WaitsForItToClose) {
  const FakeClock clock;
  const std::string kick = sound(L"kick.wav");
  auto answer = std::async(std::launch::async, [&] {
    return ops::dispatch_op("drop_arm", {{"op", "drop_arm"}, {"arm", "x"}, {"items", {{{"path", kick}}}}});
  });
  const auto answered = [&] { return answer.wait_for(0s) == std::future_status::ready; };
  // Not pumping: the arm job waits in the queue until the dialog is open.
  for (int i = 0; i < 6000 && core::pending_main_jobs() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(core::pending_main_jobs(), 1u);
  const bool busy = GetParam().message != nullptr;
  EXPECT_EQ(answered_inside_a_dialog(GetParam().open_for, busy, answered), busy);
  ASSERT_TRUE(host().pump_until(answered, 30s));
  const json reply = json::parse(answer.get());
  const json copies = json::parse(ops::dispatch_op("drop_copies", {{"op", "drop_copies"}, {"arm", "x"}}));
  if (!busy) {
    EXPECT_EQ(reply["result"]["arm"], "x") << reply;
    EXPECT_EQ(copies["ok"], true);
    return;
  }
  EXPECT_EQ(reply, json({{"code", "busy"}, {"message", GetParam().message}, {"ok", false}}));
  EXPECT_EQ(copies["message"], "unknown arm \"x\"");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav"));
}

INSTANTIATE_TEST_SUITE_P(Table, ArmDuringADialog, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string left_as_is(std::string_view reason) {
  return "the drop was left as REAPER inserted it (" + std::string(reason) + ")";
}

TEST_F(DropTest, AnUndoOrRedoREAPERRefusesLeavesTheDropAsItIs) {
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  reaper_sim::Model& model = host().model();
  const auto undo_next = [&] { return std::string(model.Undo_CanUndo2(nullptr)); };

  call({{"op", "drop_arm"}, {"arm", "undo"}});
  ASSERT_EQ(drop({kick}).inserted, 1);
  model.refuse_undo(true, false);
  EXPECT_EQ(replacing("undo", {kick}, {"kick.wav"})["warnings"], json({left_as_is("REAPER could not undo its drop")}));
  model.refuse_undo(false, false);
  EXPECT_EQ(model.CountMediaItems(nullptr), 1);
  EXPECT_EQ(undo_next(), "Insert media items");

  // An item the user added with a step of its own after arming: the undo does not give back the
  // armed project, and REAPER refuses to redo, so the user is told how to get the drop back.
  call({{"op", "drop_arm"}, {"arm", "redo"}});
  model.Undo_BeginBlock2(nullptr);
  MediaItem* added = model.AddMediaItemToTrack(model.GetTrack(nullptr, 0));
  model.SetMediaItemTake_Source(model.AddTakeToMediaItem(added), model.PCM_Source_CreateFromFile(snare.c_str()));
  model.Undo_EndBlock2(nullptr, "Add item", -1);
  ASSERT_EQ(drop({kick}).inserted, 1);
  model.refuse_undo(false, true);
  EXPECT_EQ(replacing("redo", {kick, snare}, {"kick.wav", "snare.wav"})["warnings"],
            json({left_as_is("undoing REAPER's drop did not give back the items from before the drag, and redoing it "
                             "failed; use Edit > Redo in REAPER")}));
  model.refuse_undo(false, false);
  EXPECT_EQ(model.CountMediaItems(nullptr), 2) << "the first drop and the user's item; the second drop is undone";
  EXPECT_EQ(undo_next(), "Add item");
  EXPECT_EQ(model.Undo_DoRedo2(nullptr), 1) << "Edit > Redo brings the drop back";
  EXPECT_EQ(model.CountMediaItems(nullptr), 3);
  EXPECT_TRUE(model.faults().empty());
}

TEST_F(DropTest, ADropWithoutAnUndoStepOrWithASoundThatFailedIsLeftAlone) {
  const FakeClock clock;
  support::set_sleeper(&fake_sleep);  // the drop wait gives up without waiting for real
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  reaper_sim::Model& model = host().model();
  const auto add_item = [&](const std::string& file) {
    MediaItem* item = model.AddMediaItemToTrack(model.GetTrack(nullptr, 0));
    model.SetMediaItemTake_Source(model.AddTakeToMediaItem(item), model.PCM_Source_CreateFromFile(file.c_str()));
  };

  // An item appeared without a new undo step, in a change REAPER did not count: nothing tells
  // it from the project as it was armed.
  call({{"op", "drop_arm"}, {"arm", "quiet"}});
  const int count = model.GetProjectStateChangeCount(nullptr);
  add_item(kick);
  model.set_state_count(nullptr, count);
  EXPECT_EQ(replacing("quiet", {kick}, {"kick.wav"})["warnings"],
            json({left_as_is("no new undo step since the drag started")}));
  EXPECT_EQ(model.CountMediaItems(nullptr), 1);

  // A new tab has no undo history; items that appear without a step of their own are not a drop
  // the extension can take back.
  model.add_project();
  call({{"op", "drop_arm"}, {"arm", "none"}});
  model.InsertTrackAtIndex(0, true);
  add_item(kick);
  EXPECT_EQ(replacing("none", {kick}, {"kick.wav"})["warnings"],
            json({left_as_is("REAPER left no undo step for the drop")}));
  EXPECT_EQ(model.CountMediaItems(nullptr), 1);

  // One of the two sounds is missing: nothing is undone, and the arm is used up all the same.
  call({{"op", "drop_arm"}, {"arm", "half"}});
  ASSERT_EQ(drop({kick, snare}).inserted, 2);
  const std::string gone = narrow(library_ + L"\\gone.wav");
  const json answer = replacing("half", {kick, gone}, {"kick.wav", "gone.wav"});
  EXPECT_EQ(answer["warnings"], json({left_as_is("not every sound could be prepared (see failed)")}));
  EXPECT_EQ(answer["failed"], json({{{"path", gone}, {"reason", "file not found"}}}));
  EXPECT_EQ(answer["placed"], 0);
  EXPECT_EQ(model.CountMediaItems(nullptr), 3);
  EXPECT_EQ(std::string(model.Undo_CanUndo2(nullptr)), "Insert media items");
  EXPECT_EQ(replacing("half", {kick}, {"kick.wav"})["warnings"],
            json({left_as_is("the drag was not armed, or its arm expired or was already used")}));
}

// A replacing send refused before its wait and placement leaves REAPER's insert as it is and
// keeps its arm for the next send.
TEST_F(DropTest, ASendRefusedForItsCopyFolderKeepsTheArm) {
  const std::string kick = sound(L"kick.wav");
  struct Case {
    const char* arm;
    json options;
    json answer;
  };
  const Case cases[] = {
      {"library",
       {{"copy_dir", narrow(library_ + L"\\copies")}, {"forbidden_dirs", {narrow(library_)}}},
       {{"code", "forbidden_destination"},
        {"message", "the copy destination " + narrow(library_ + L"\\copies") + " is inside a library folder (" +
                        narrow(library_) + "); nothing was copied or placed"},
        {"ok", false}}},
      {"undecided",
       {{"copy_dir", "copies"}},
       {{"failed", {{{"path", kick}, {"reason", "copy failed: the copy folder must be an absolute path: copies"}}}},
        {"ok", true},
        {"placed", 0},
        {"replaced", false},
        {"warnings", {"the drop was left as REAPER inserted it (the copy folder could not be decided)"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arm);
    call({{"op", "drop_arm"}, {"arm", c.arm}});
    ASSERT_EQ(drop({kick}).inserted, 1);
    const int items = host().model().CountMediaItems(nullptr);
    EXPECT_EQ(replacing(c.arm, {kick}, {"kick.wav"}, c.options), c.answer);
    EXPECT_EQ(host().model().CountMediaItems(nullptr), items);
    EXPECT_EQ(std::string(host().model().Undo_CanUndo2(nullptr)), "Insert media items");
    const json answer = replacing(c.arm, {kick}, {"kick.wav"});
    EXPECT_EQ(answer["replaced"], true) << answer;
    EXPECT_EQ(host().model().CountMediaItems(nullptr), items);
    EXPECT_EQ(std::string(host().model().Undo_CanUndo2(nullptr)), "Tavrel: send");
  }
  EXPECT_FALSE(file_exists(library_ + L"\\copies"));
}

// The copy job reports a copy folder it cannot use as a warning and copies nothing.
TEST_F(DropTest, ACopyJobWithoutAUsableFolderCopiesNothing) {
  const std::string kick = sound(L"kick.wav");
  struct Case {
    const char* arm;
    json options;
    std::string warning;
  };
  const Case cases[] = {
      {"relative", {{"copy_dir", "copies"}}, "copy failed: the copy folder must be an absolute path: copies"},
      {"library",
       {{"copy_dir", narrow(library_ + L"\\copies")}, {"forbidden_dirs", {narrow(library_)}}},
       "the copy destination " + narrow(library_ + L"\\copies") + " is inside a library folder (" + narrow(library_) +
           "); nothing was copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arm);
    call({{"op", "drop_arm"}, {"arm", c.arm}, {"items", {{{"path", kick}}}}, {"options", c.options}});
    EXPECT_EQ(copies_when_done(c.arm)["result"],
              json({{"copies", {nullptr}}, {"done", true}, {"warnings", {c.warning}}}));
  }
  EXPECT_FALSE(file_exists(library_ + L"\\copies"));
  EXPECT_FALSE(file_exists(media_));
}

// Wine reports a file's last-write time as its creation time; the seam gives the real one.
std::optional<std::int64_t> created_long_ago(const std::wstring&) { return 1; }

TEST_F(DropTest, AFileCreatedBeforeTheArmIsKeptEvenWhenWrittenSince) {
  replace::seams::set_creation_time(&created_long_ago);
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "c"}});
  const reaper_sim::DropResult dropped = drop({kick}, true);
  ASSERT_EQ(dropped.sources, std::vector<std::string>{narrow(media_ + L"\\kick.wav")});
  const json answer = call(
      {{"op", "send"},
       {"payload",
        {{"items", {{{"path", kick}}}},
         {"options",
          {{"copy_dir", narrow(*temp_ / L"tavrel")}, {"replace_drop", {{"arm", "c"}, {"files", {"kick.wav"}}}}}}}}});
  EXPECT_EQ(answer["replaced"], true) << answer;
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav"));
}

// A point where the test stops a thread of the extension until it has done something
// meanwhile: the thread waits at pause() once; the test waits for paused, then lets it go.
struct Pause {
  std::atomic<bool> armed{true}, paused{false}, go{false};
  void pause() {
    if (!armed.exchange(false)) return;
    paused = true;
    while (!go) std::this_thread::sleep_for(1ms);
  }
};
Pause g_pause;

// The copy of a file whose name starts with big_ stops before its first write.
BOOL write_pausing_at_big(HANDLE file, const void* data, DWORD size, DWORD* written) {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
  if (n > 0 && n < MAX_PATH * 2 && std::wstring_view(path, n).find(L"\\big_") != std::wstring_view::npos) {
    g_pause.pause();
  }
  return WriteFile(file, data, size, written, nullptr);
}

// The arm's copy job is still copying its big file when a send or another arm reuses its kick
// copy and the arm is disarmed. When the job ends it finds the arm gone; the kick copy is in use.
TEST_F(DropTest, TheCopiesOfAnArmDisarmedWhileCopyingAreDeletedOnlyWhenNothingUsesThem) {
  copy::seams::set_write(&write_pausing_at_big);
  for (const std::wstring reuser : {L"send", L"arm"}) {
    SCOPED_TRACE(narrow(reuser));
    const std::string kick = sound(L"kick_" + reuser + L".wav");
    const std::string big = sound(L"big_" + reuser + L".wav");
    const std::string arm = "a-" + narrow(reuser);
    g_pause.armed = true;
    g_pause.paused = g_pause.go = false;
    call({{"op", "drop_arm"}, {"arm", arm}, {"items", {{{"path", kick}}, {{"path", big}}}}});
    ASSERT_TRUE(host().pump_until([] { return g_pause.paused.load(); }, 60s));
    ASSERT_TRUE(file_exists(widen(in_media(L"kick_" + reuser + L".wav"))));
    if (reuser == L"send") {
      EXPECT_EQ(sending({kick})["placed"], 1);
    } else {
      call({{"op", "drop_arm"}, {"arm", "b"}, {"items", {{{"path", kick}}}}});
      EXPECT_EQ(copies_when_done("b")["result"]["copies"], json({in_media(L"kick_arm.wav")})) << "reused";
    }
    EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", arm}})["result"]["removed"], 0);
    g_pause.go = true;
    const std::string ended = "drop_arm " + arm + ": 項目 2 件、コピー 2 件 (新しく作った 2 件)、disarm 済み true";
    ASSERT_TRUE(host().pump_until([&] { return contains(file_log(), ended); }, 60s));
    EXPECT_TRUE(file_exists(widen(in_media(L"kick_" + reuser + L".wav")))) << "in use";
    EXPECT_FALSE(file_exists(widen(in_media(L"big_" + reuser + L".wav")))) << "nothing uses it";
  }
  EXPECT_TRUE(contains(file_log(), "コピーを消さない (使っている送信か arm がある): " + in_media(L"kick_arm.wav")));
  // The other arm's drag offers its copy; REAPER's drop of it is replaced.
  ASSERT_EQ(drop({in_media(L"kick_arm.wav")}).inserted, 1);
  EXPECT_EQ(replacing("b", {narrow(library_ + L"\\kick_arm.wav")}, {"kick_arm.wav"})["replaced"], true);
  EXPECT_EQ(played_files(), (std::map<std::string, bool>{{in_media(L"kick_arm.wav"), true},
                                                         {in_media(L"kick_send.wav"), true}}));
}

// A send places the kick the arm's job has just copied, while the job still copies its big file;
// the user undoes the send and the arm is disarmed. When the job ends, no project plays the kick,
// but a redo would.
TEST_F(DropTest, ACopyJobsCleanUpKeepsACopyASendPlacedThatWasUndone) {
  copy::seams::set_write(&write_pausing_at_big);
  g_pause.armed = true;
  const std::string kick = sound(L"kick_undone.wav");
  const std::string big = sound(L"big_undone.wav");
  call({{"op", "drop_arm"}, {"arm", "u"}, {"items", {{{"path", kick}}, {{"path", big}}}}});
  ASSERT_TRUE(host().pump_until([] { return g_pause.paused.load(); }, 60s));
  EXPECT_EQ(sending({kick})["placed"], 1);
  reaper_sim::Model& model = host().model();
  ASSERT_EQ(std::string(model.Undo_CanUndo2(nullptr)), "Tavrel: send");
  ASSERT_TRUE(model.Undo_DoUndo2(nullptr));
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "u"}})["result"]["removed"], 0);
  g_pause.go = true;
  const std::string ended = "drop_arm u: 項目 2 件、コピー 2 件 (新しく作った 2 件)、disarm 済み true";
  ASSERT_TRUE(host().pump_until([&] { return contains(file_log(), ended); }, 60s));
  EXPECT_FALSE(file_exists(widen(in_media(L"big_undone.wav"))));
  EXPECT_TRUE(
      contains(file_log(), "コピーを消さない (プロジェクトが使ったことがある): " + in_media(L"kick_undone.wav")));
  ASSERT_TRUE(model.Undo_DoRedo2(nullptr));
  EXPECT_EQ(played_files(), (std::map<std::string, bool>{{in_media(L"kick_undone.wav"), true}}));
}

// The disarm has decided that kick.wav is unused and is still busy deleting an earlier file
// (something holds it) when a send reuses kick.wav and places it.
TEST_F(DropTest, AFileReusedAfterTheDisarmDecidedIsKept) {
  const FakeClock clock;  // the deletion's 2 s deadline moves only with its waits
  copy::seams::set_retry_wait([](std::chrono::milliseconds d) {
    g_pause.pause();
    FakeClock::advance(d);
  });
  const std::string held = sound(L"held.wav");
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "a"}, {"items", {{{"path", held}}, {{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("a")["result"]["copies"], json({in_media(L"held.wav"), in_media(L"kick.wav")}));
  const HANDLE holder = CreateFileW((media_ + L"\\held.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  auto disarm = begin({{"op", "drop_disarm"}, {"arm", "a"}});
  ASSERT_TRUE(host().pump_until([] { return g_pause.paused.load(); }, 60s));
  EXPECT_EQ(sending({kick})["placed"], 1);
  CloseHandle(holder);
  g_pause.go = true;
  EXPECT_EQ(finish(disarm)["result"], json({{"removed", 1}, {"warnings", json::array()}}));
  EXPECT_FALSE(file_exists(media_ + L"\\held.wav"));
  EXPECT_TRUE(contains(file_log(), "コピーを消さない (消すと決めた後に送信か arm が使った): " + in_media(L"kick.wav")));
  EXPECT_EQ(played_files(), (std::map<std::string, bool>{{in_media(L"kick.wav"), true}}));
}

// After replacing the drop, REAPER's own copy of kick.wav is judged unused; before the
// connection thread deletes it, a send copying into the media folder reuses it.
TEST_F(DropTest, AREAPERCopyReusedAfterTheReplacementDecidedIsKept) {
  replace::seams::set_creation_time([](const std::wstring&) -> std::optional<std::int64_t> {
    g_pause.pause();
    return support::system_time_100ns();  // made after the arm
  });
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "r"}});
  ASSERT_EQ(drop({kick}, true).sources, std::vector<std::string>{in_media(L"kick.wav")});
  auto replaced = begin(replace_request("r", {kick}, {"kick.wav"}, {{"copy_dir", narrow(*temp_ / L"tavrel")}}));
  ASSERT_TRUE(host().pump_until([] { return g_pause.paused.load(); }, 60s));
  EXPECT_EQ(sending({kick})["placed"], 1);
  g_pause.go = true;
  const json answer = finish(replaced);
  EXPECT_EQ(answer["replaced"], true) << answer;
  EXPECT_EQ(answer["warnings"], json::array());
  EXPECT_TRUE(contains(file_log(), "コピーを消さない (消すと決めた後に送信か arm が使った): " + in_media(L"kick.wav")));
  EXPECT_EQ(played_files(), (std::map<std::string, bool>{{narrow(*temp_ / L"tavrel\\kick.wav"), true},
                                                         {in_media(L"kick.wav"), true}}));
}

// A disarm and a new arm of the same name while the first arm's job still runs: each job
// reports and records only into the arm it was started for.
TEST_F(DropTest, AnArmNameUsedAgainKeepsEachCopyJobWithItsOwnArm) {
  copy::seams::set_copy_thread_starter(&hold_job);
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  call({{"op", "drop_arm"}, {"arm", "x"}, {"items", {{{"path", kick}}}}});
  call({{"op", "drop_disarm"}, {"arm", "x"}});
  call({{"op", "drop_arm"}, {"arm", "x"}, {"items", {{{"path", snare}}}}});
  run_held_job(0);
  EXPECT_EQ(call({{"op", "drop_copies"}, {"arm", "x"}})["result"],
            json({{"copies", nullptr}, {"done", false}, {"warnings", json::array()}}))
      << "the first job's result is not the second arm's";
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav")) << "its arm was disarmed and nothing uses it";
  EXPECT_TRUE(contains(file_log(), "drop_arm x: 項目 1 件、コピー 1 件 (新しく作った 1 件)、disarm 済み true"));
  run_held_job(1);
  EXPECT_EQ(copies_when_done("x")["result"]["copies"], json({in_media(L"snare.wav")}));
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "x"}})["result"]["removed"], 1);
  EXPECT_FALSE(file_exists(media_ + L"\\snare.wav"));
}

TEST_F(DropTest, ACopyJobThatFailsUnexpectedlyIsDoneWithAWarning) {
  copy::seams::set_write([](HANDLE, const void*, DWORD, DWORD*) -> BOOL { throw std::runtime_error("simulated"); });
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "f"}, {"items", {{{"path", kick}}, 3}}});
  EXPECT_EQ(copies_when_done("f")["result"],
            json({{"copies", {nullptr, nullptr}},
                  {"done", true},
                  {"warnings", {"copying stopped by an unexpected failure: simulated"}}}));
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav")) << "the half-made copy went with the failure";
  EXPECT_TRUE(contains(file_log(), "drop_arm f: コピーの仕事で panic を止めた: simulated"));
}

TEST_F(DropTest, CopiesOfAnArmPushedOutOrExpiredStayOnDisk) {
  const FakeClock clock;
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  call({{"op", "drop_arm"}, {"arm", "old"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("old")["result"]["copies"], json({in_media(L"kick.wav")}));
  for (int i = 0; i < 8; ++i) call({{"op", "drop_arm"}, {"arm", "n" + std::to_string(i)}});
  EXPECT_TRUE(contains(file_log(), "drop_arm old: 期限切れか押し出されたので、コピー 1 件は消さずに残す"));

  call({{"op", "drop_arm"}, {"arm", "late"}, {"items", {{{"path", snare}}}}});
  ASSERT_EQ(copies_when_done("late")["result"]["copies"], json({in_media(L"snare.wav")}));
  FakeClock::advance(601s);
  call({{"op", "drop_arm"}, {"arm", "next"}});
  EXPECT_TRUE(contains(file_log(), "drop_arm late: 期限切れか押し出されたので、コピー 1 件は消さずに残す"));

  // A redo of REAPER's drop may still play them, so a later disarm does not delete them either.
  for (const std::string arm : {"old", "late"}) {
    EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", arm}})["result"]["removed"], 0) << arm;
  }
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav"));
  EXPECT_TRUE(file_exists(media_ + L"\\snare.wav"));
}

// A send whose placement never ran (REAPER busy past 10 s) claimed the arm's copy; it lets go,
// so that the disarm still deletes it.
TEST_F(DropTest, ASendThatPlacedNothingLetsGoOfTheCopiesItClaimed) {
  const FakeClock clock;
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "a"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("a")["result"]["copies"], json({in_media(L"kick.wav")}));
  auto answer = begin({{"op", "send"}, {"payload", {{"items", {{{"path", kick}}}}}}});
  const auto a_job_waits = [] {
    for (int i = 0; i < 6000 && core::pending_main_jobs() == 0; ++i) std::this_thread::sleep_for(5ms);
    return core::pending_main_jobs() == 1;
  };
  ASSERT_TRUE(a_job_waits());
  // A dialog of REAPER's holds the placement back, whenever the send queues it: only the
  // copy folder's job runs in this drain; then the copy is reused and claimed.
  EnableWindow(host().main_window(), FALSE);
  core::drain_main_queue();
  ASSERT_TRUE(a_job_waits()) << "the placement job";
  FakeClock::advance(10s + 1ns);
  EnableWindow(host().main_window(), TRUE);
  EXPECT_EQ(finish(answer)["code"], "busy");
  EXPECT_EQ(call({{"op", "drop_disarm"}, {"arm", "a"}})["result"],
            json({{"removed", 1}, {"warnings", json::array()}}));
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav"));
}

}  // namespace
}  // namespace tavrel::testing
