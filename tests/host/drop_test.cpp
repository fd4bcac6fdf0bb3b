// The drop operations with the extension in process: what needs a clock the test moves (the
// 600 s arm lifetime, the 3 s and 120 s waits), a copy job the test holds back, a thread that
// cannot start, and a creation time Wine cannot show.
#include "drop.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "copy/copy_job.h"
#include "core/main_queue.h"
#include "extension_fixture.h"
#include "protocol/dispatch.h"
#include "replace/replacement.h"
#include "support/clock.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The copy job's thread body, held until the test runs it.
std::move_only_function<void()> g_held_job;
std::expected<void, DWORD> hold_job(std::wstring, std::move_only_function<void()> body) {
  g_held_job = std::move(body);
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
    replace::seams::set_creation_time(nullptr);
    support::set_sleeper(nullptr);
    ExtensionTest::TearDown();
  }

  std::string sound(std::wstring_view name) {
    const std::wstring path = library_ + L"\\" + std::wstring(name);
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), 1.0).has_value());
    return narrow(path);
  }

  // One request dispatched on a connection-like thread while the host's main loop runs.
  json call(json request) {
    const std::string op = request["op"];
    auto answer = std::async(std::launch::async, [op, request] { return protocol::dispatch_op(op, request); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
  json replacing(const std::string& arm, const std::vector<std::string>& paths, std::vector<std::string> files) {
    json items = json::array();
    for (const std::string& p : paths) items.push_back({{"path", p}});
    return call(
        {{"op", "send"},
         {"payload",
          {{"ticket", "t"}, {"items", items}, {"options", {{"replace_drop", {{"arm", arm}, {"files", files}}}}}}}});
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
  ASSERT_TRUE(g_held_job);
  g_held_job();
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
  ASSERT_TRUE(g_held_job);
  g_held_job();
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav")) << "the job's own new copy";
  EXPECT_TRUE(file_exists(media_ + L"\\snare.wav")) << "not made by the job";
  EXPECT_TRUE(contains(file_log(), "drop_arm d: 項目 2 件、コピー 2 件 (新しく作った 1 件)、disarm 済み true"));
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
    return protocol::dispatch_op(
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
    return protocol::dispatch_op("drop_arm", {{"op", "drop_arm"}, {"arm", "x"}, {"items", {{{"path", kick}}}}});
  });
  const auto answered = [&] { return answer.wait_for(0s) == std::future_status::ready; };
  // Not pumping: the arm job waits in the queue until the dialog is open.
  for (int i = 0; i < 6000 && core::pending_main_jobs() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(core::pending_main_jobs(), 1u);
  const bool busy = GetParam().message != nullptr;
  EXPECT_EQ(answered_inside_a_dialog(GetParam().open_for, busy, answered), busy);
  ASSERT_TRUE(host().pump_until(answered, 30s));
  const json reply = json::parse(answer.get());
  const json copies = json::parse(protocol::dispatch_op("drop_copies", {{"op", "drop_copies"}, {"arm", "x"}}));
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
  const std::string kick = sound(L"kick.wav");
  const std::string snare = sound(L"snare.wav");
  reaper_sim::Model& model = host().model();

  // A new tab has no undo history; items that appear without a step of their own are not a drop
  // the extension can take back.
  model.add_project();
  call({{"op", "drop_arm"}, {"arm", "none"}});
  model.InsertTrackAtIndex(0, true);
  MediaItem* item = model.AddMediaItemToTrack(model.GetTrack(nullptr, 0));
  model.SetMediaItemTake_Source(model.AddTakeToMediaItem(item), model.PCM_Source_CreateFromFile(kick.c_str()));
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

TEST_F(DropTest, ASendRefusedForItsCopyFolderKeepsTheArm) {
  const std::string kick = sound(L"kick.wav");
  call({{"op", "drop_arm"}, {"arm", "keep"}});
  ASSERT_EQ(drop({kick}).inserted, 1);
  const json refused = call({{"op", "send"},
                             {"payload",
                              {{"items", {{{"path", kick}}}},
                               {"options",
                                {{"copy_dir", narrow(library_ + L"\\copies")},
                                 {"forbidden_dirs", {narrow(library_)}},
                                 {"replace_drop", {{"arm", "keep"}, {"files", {"kick.wav"}}}}}}}}});
  EXPECT_EQ(refused["code"], "forbidden_destination") << refused;
  EXPECT_EQ(host().model().CountMediaItems(nullptr), 1);
  const json answer = replacing("keep", {kick}, {"kick.wav"});
  EXPECT_EQ(answer["replaced"], true) << answer;
  EXPECT_EQ(host().model().CountMediaItems(nullptr), 1);
  EXPECT_EQ(std::string(host().model().Undo_CanUndo2(nullptr)), "Tavrel: send");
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

}  // namespace
}  // namespace tavrel::testing
