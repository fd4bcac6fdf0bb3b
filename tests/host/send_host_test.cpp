// "send" inside the stand-in host, in process, where the test holds the main thread, the
// clock and the file system's seams: peaks advancing tick by tick and cancelled by an undo, a
// main thread that comes back too late after the copies were made, REAPER's dialogs and project
// loads, REAPER failing to make an item, a disk that fills up half-way through a copy and a
// source deleted while it is copied.
#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "api/host_api.h"
#include "copy/copy_seams.h"
#include "core/main_queue.h"
#include "extension_fixture.h"
#include "peaks/peaks.h"
#include "ops/send.h"
#include "support/os_error.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SendHostTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.automatic_timers = false;  // the test fires REAPER's timer itself
    options_.model.media_dir = narrow(*temp_ / L"media");
  }
  std::string sound(std::wstring_view name, double seconds) {
    const std::wstring path = *temp_ / name;
    EXPECT_TRUE(wav::write_test_wav(std::filesystem::path(path), seconds, 8000).has_value());
    return narrow(path);
  }
  // run_send on a connection-like thread while this (main) thread serves the queue.
  json send(const json& payload) {
    auto answer = std::async(std::launch::async, [payload] { return ops::run_send(payload); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
  std::string copy_of(std::wstring_view name) const { return narrow(*temp_ / L"media\\" + std::wstring(name)); }
  // The media folder's files, peak files left out.
  std::vector<std::wstring> copies() const {
    std::vector<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*temp_ / L"media", ec)) {
      const std::wstring name = entry.path().filename().wstring();
      if (!name.ends_with(L".reapeaks")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t items_in_project() {
    std::size_t items = 0;
    for (const auto& track : host().model().state().tracks) items += track.items.size();
    return items;
  }
  // Waits (on another thread's behalf) until the queue holds one job.
  static bool wait_for_a_job() {
    for (int i = 0; i < 6000 && core::pending_main_jobs() == 0; ++i) std::this_thread::sleep_for(5ms);
    return core::pending_main_jobs() == 1;
  }
  std::vector<std::string> sources_in_project() {
    std::vector<std::string> sources;
    for (const auto& track : host().model().state().tracks) {
      for (const auto& item : track.items) {
        for (const auto& take : item.takes) sources.push_back(take.source ? take.source->file : "");
      }
    }
    return sources;
  }
  void TearDown() override {
    copy::seams::set_write(nullptr);
    ExtensionTest::TearDown();
  }
};

// The name of the file behind a handle, for seams that act on one file only.
bool handle_names(HANDLE file, std::wstring_view name) {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
  return n > 0 && n < MAX_PATH * 2 && std::wstring_view(path, n).ends_with(name);
}

TEST_F(SendHostTest, PeaksAdvanceTickByTickAndAnUndoCancelsThem) {
  options_.model.peak_step_seconds = 0.0005;  // many small steps: a slice cannot finish a minute of audio
  ASSERT_EQ(load(), 1);
  const std::string first = sound(L"first.wav", 60.0);
  ASSERT_EQ(send({{"items", {{{"path", first}}}}})["placed"], 1);
  ASSERT_EQ(peaks::pending_peaks(), 1u);

  // Finishing writes the whole peak file: it starts a tick of its own, never after a building
  // step that may have spent most of the tick.
  const auto stats = [&] { return host().model().peak_stats(copy_of(L"first.wav")); };
  int ticks = 0;
  while (peaks::pending_peaks() > 0 && ticks < 10'000) {
    const int steps_before = stats().mode1_calls;
    host().fire_timers();
    if (stats().mode2_calls > 0) {
      EXPECT_EQ(stats().mode1_calls, steps_before) << "finished after building steps";
    }
    ++ticks;
  }
  EXPECT_GT(ticks, 1) << "one timer tick builds for at most 8 ms";
  EXPECT_EQ(host().model().peak_stats(copy_of(L"first.wav")).mode2_calls, 1);
  EXPECT_TRUE(file_exists(*temp_ / L"media\\first.wav.reapeaks"));
  bool finished = false;
  for (const auto& line : file_log())
    finished = finished || line.starts_with("ピーク: 作り終えた " + copy_of(L"first.wav"));
  EXPECT_TRUE(finished);

  // Undone while building: the job is dropped and REAPER is not asked to finish.
  const std::string second = sound(L"second.wav", 60.0);
  ASSERT_EQ(send({{"items", {{{"path", second}}}}})["placed"], 1);
  host().fire_timers();
  ASSERT_EQ(peaks::pending_peaks(), 1u);
  api::host().Main_OnCommand(40029, 0);  // Edit: Undo
  host().fire_timers();
  EXPECT_EQ(peaks::pending_peaks(), 0u);
  EXPECT_TRUE(contains(file_log(), "ピーク: 作る途中でアイテムが無くなった・ソースが変わったので止めた (Undo 等): " +
                                       copy_of(L"second.wav")));
  EXPECT_EQ(host().model().peak_stats(copy_of(L"second.wav")).mode2_calls, 0);
  EXPECT_TRUE(host().model().faults().empty()) << ::testing::PrintToString(host().model().faults());
}

// A take whose peaks stopped with an undo still gets them: one that an undo of a later send of
// the same file brought back as a new object, and one that a redo brought back.
TEST_F(SendHostTest, ATakeWhosePeaksStoppedWithAnUndoGetsThemLater) {
  options_.model.peak_step_seconds = 0.0005;  // many small steps, so that an undo comes in between
  ASSERT_EQ(load(), 1);
  reaper_sim::Model& model = host().model();
  const auto build_until_idle = [&] {
    int ticks = 0;
    do host().fire_timers();
    while (peaks::pending_peaks() > 0 && ++ticks < 10'000);
  };
  struct Case {
    const wchar_t* name;
    bool send_twice;  // the undo takes back a second send; else a redo follows the undo
  };
  for (const Case c : {Case{L"twice.wav", true}, Case{L"redone.wav", false}}) {
    SCOPED_TRACE(narrow(c.name));
    const std::string file = sound(c.name, 30.0);
    ASSERT_EQ(send({{"items", {{{"path", file}}}}})["placed"], 1);
    if (c.send_twice) {
      ASSERT_EQ(send({{"items", {{{"path", file}}}}})["placed"], 1);
    }
    host().fire_timers();
    ASSERT_EQ(peaks::pending_peaks(), 1u);
    api::host().Main_OnCommand(40029, 0);  // Edit: Undo
    host().fire_timers();
    EXPECT_TRUE(contains(file_log(), "ピーク: 作る途中でアイテムが無くなった・ソースが変わったので止めた (Undo 等): " +
                                         copy_of(c.name)));
    if (!c.send_twice) {
      for (int i = 0; i < 5; ++i) host().fire_timers();
      EXPECT_EQ(peaks::pending_peaks(), 0u) << "nothing plays the file until the redo";
      EXPECT_EQ(model.Undo_DoRedo2(nullptr), 1);
    }
    build_until_idle();
    EXPECT_TRUE(contains(file_log(), "ピーク: 止めたファイルを使うテイクがあるので、作り直す: " + copy_of(c.name)));
    EXPECT_EQ(model.peak_stats(copy_of(c.name)).mode2_calls, 1);
    EXPECT_TRUE(file_exists(widen(copy_of(c.name)) + L".reapeaks"));
  }
  EXPECT_TRUE(model.faults().empty()) << ::testing::PrintToString(model.faults());
}

// The copy folder is the requested one when it is absolute, made with its parents when missing;
// else the project's media folder; a send without either copies and places nothing.
TEST_F(SendHostTest, TheCopyFolderIsTheRequestedAbsoluteOneOrTheMediaFolder) {
  options_.model.media_dir.clear();  // an unsaved project, and REAPER knows no media folder
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string nested = narrow(*temp_ / L"new\\copies here");
  struct Case {
    const char* what;
    const char* copy_dir;
    std::string expected;  // the copy placed, or the reason every item failed
    bool placed;
  };
  const Case cases[] = {
      {"no media folder", "", "copy failed: REAPER has no media folder to copy into", false},
      {"relative", "copies", "copy failed: the copy folder must be an absolute path: copies", false},
      {"drive without a root", "C:copies", "copy failed: the copy folder must be an absolute path: C:copies", false},
      {"absolute and missing", nested.c_str(), nested + "\\kick.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json answer = send({{"items", {{{"path", kick}}}}, {"options", {{"copy_dir", c.copy_dir}}}});
    if (c.placed) {
      EXPECT_EQ(answer["placed"], 1) << answer;
      EXPECT_EQ(sources_in_project().back(), c.expected);
      EXPECT_TRUE(file_exists(widen(c.expected)));
    } else {
      EXPECT_EQ(answer, json({{"failed", {{{"path", kick}, {"reason", c.expected}}}},
                              {"ok", true},
                              {"placed", 0},
                              {"warnings", json::array()}}));
    }
  }
  EXPECT_EQ(sources_in_project().size(), 1u);
}

// Every piece is an item made in the one main-thread job of the send: more than 10,000 are
// refused before anything is copied or asked of REAPER.
TEST_F(SendHostTest, ASendOfMoreThanTenThousandPiecesIsRefusedBeforeAnythingIsCopied) {
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 60.0);
  const auto cut_into = [&](int pieces) {
    json segments = json::array();
    for (int i = 0; i < pieces; ++i) segments.push_back({{"start_s", i * 0.005}, {"end_s", i * 0.005 + 0.002}});
    return json{{"path", kick}, {"segments", segments}};
  };
  const json refused = send({{"items", {cut_into(10'001)}}});
  EXPECT_EQ(refused, json({{"code", "bad_request"},
                           {"message", "too many pieces (10001); at most 10,000 in one send"},
                           {"ok", false}}));
  EXPECT_TRUE(copies().empty()) << "nothing was copied";
  EXPECT_EQ(items_in_project(), 0u);
  EXPECT_EQ(send({{"items", {cut_into(2)}}})["placed"], 2);
}

// Each sound's failure names the copy folder; a long folder is named only by its ends, so that
// the answer does not carry it once per sound.
TEST_F(SendHostTest, AFailureNamesALongCopyFolderOnlyByItsEnds) {
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 0.1);
  const std::string snare = sound(L"snare.wav", 0.1);
  const std::string middle(30'000, 'x');
  struct Case {
    std::string copy_dir, reason_starts, reason_ends;
  };
  const Case cases[] = {
      {"copies\\" + middle + "\\end",
       "copy failed: the copy folder must be an absolute path: copies\\" + std::string(123, 'x') + "\u2026",
       std::string(126, 'x') + "\\end"},
      // No name in a folder may be that long: it cannot be made.
      {narrow(*temp_ / L"") + middle, "copy failed (" + narrow(*temp_ / L""), "x): "},
  };
  for (const Case& c : cases) {
    const json answer =
        send({{"items", {{{"path", kick}}, {{"path", snare}}}}, {"options", {{"copy_dir", c.copy_dir}}}});
    ASSERT_EQ(answer["failed"].size(), 2u) << answer.dump().substr(0, 300);
    for (const json& failure : answer["failed"]) {
      const std::string reason = failure["reason"];
      EXPECT_LT(reason.size(), 1'000u) << reason.substr(0, 300);
      EXPECT_TRUE(reason.starts_with(c.reason_starts)) << reason.substr(0, 300);
      if (c.reason_ends.ends_with(": ")) {
        EXPECT_NE(reason.find(c.reason_ends), std::string::npos) << reason.substr(0, 300);
      } else {
        EXPECT_TRUE(reason.ends_with(c.reason_ends)) << reason.substr(0, 300);
      }
    }
  }
}

TEST_F(SendHostTest, AMainThreadBackTooLateAfterTheCopiesPlacesNothingAndKeepsThem) {
  const FakeClock clock;
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 1.0);
  auto answer = std::async(std::launch::async, [&] { return ops::run_send({{"items", {{{"path", kick}}}}}); });
  // The copy folder is settled; then the copies are made while REAPER's main thread is away.
  ASSERT_TRUE(wait_for_a_job());
  // This test thread is REAPER's main thread. A dialog holds the placement back, however soon
  // the send queues it: this drain runs only the copy folder's job.
  EnableWindow(host().main_window(), FALSE);
  core::drain_main_queue();
  ASSERT_TRUE(wait_for_a_job()) << "the placement job waits";
  FakeClock::advance(10s + 1ns);
  EnableWindow(host().main_window(), TRUE);
  ASSERT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_EQ(
      answer.get(),
      R"({"code":"busy","message":"REAPER was busy for more than 10 seconds (a dialog may be open); nothing was done","ok":false})");
  EXPECT_TRUE(file_exists(*temp_ / L"media\\kick.wav")) << "the copy stays";
  std::size_t items = 0;
  for (const auto& track : host().model().state().tracks) items += track.items.size();
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(host().model().live_sources(), 0);
  EXPECT_TRUE(host().model().faults().empty()) << ::testing::PrintToString(host().model().faults());
}

class PlacementDuringADialog : public SendHostTest, public ::testing::WithParamInterface<DialogCase> {};

// The copies are made; then a dialog of REAPER's opens (its modal loop delivers our wake message
// and REAPER's timer). The placement waits for it to close, and is answered busy with nothing
// placed once it has waited more than 10 seconds, or "shutting down" when REAPER unloads.
TEST_P(PlacementDuringADialog, WaitsForItToClose) {
  const FakeClock clock;
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 1.0);
  auto answer = std::async(std::launch::async, [&] { return ops::run_send({{"items", {{{"path", kick}}}}}); });
  ASSERT_TRUE(wait_for_a_job());
  EnableWindow(host().main_window(), FALSE);  // only the copy folder's job runs in this drain
  core::drain_main_queue();
  ASSERT_TRUE(wait_for_a_job()) << "the placement job";
  EnableWindow(host().main_window(), TRUE);
  const auto answered = [&] { return answer.wait_for(0s) == std::future_status::ready; };
  const bool busy = GetParam().message != nullptr;
  EXPECT_EQ(answered_inside_a_dialog(GetParam().open_for, busy, answered), busy);
  host().fire_timers();
  ASSERT_TRUE(host().pump_until(answered, 30s));
  if (!busy) {
    EXPECT_EQ(json::parse(answer.get())["placed"], 1);
    EXPECT_EQ(items_in_project(), 1u);
    return;
  }
  EXPECT_EQ(json::parse(answer.get()), json({{"code", "busy"}, {"message", GetParam().message}, {"ok", false}}));
  EXPECT_EQ(items_in_project(), 0u);
  EXPECT_EQ(host().model().live_sources(), 0);
  EXPECT_TRUE(file_exists(*temp_ / L"media\\kick.wav")) << "the copy stays";
}

INSTANTIATE_TEST_SUITE_P(Table, PlacementDuringADialog, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A send that arrives while REAPER loads a project goes into the project loaded, not into the
// one the load replaces.
TEST_F(SendHostTest, ASendDuringAProjectLoadGoesIntoTheLoadedProject) {
  ASSERT_EQ(load(), 1);
  CreateDirectoryW((*temp_ / L"loaded").c_str(), nullptr);
  const std::wstring project = *temp_ / L"loaded\\song.json";
  write_file(project, R"({"tracks":[{"name":"Loaded","selected":true}]})");
  const std::string kick = sound(L"kick.wav", 1.0);
  auto answer = std::async(std::launch::async, [&] { return ops::run_send({{"items", {{{"path", kick}}}}}); });
  ASSERT_TRUE(wait_for_a_job());
  host().load_project([&] { ASSERT_TRUE(host().model().open_project_file(narrow(project))); }, 1500ms);
  host().fire_timers();
  ASSERT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
  host().fire_timers();
  EXPECT_EQ(json::parse(answer.get())["placed"], 1);
  const auto state = host().model().state();
  EXPECT_EQ(state.file, narrow(project));
  ASSERT_EQ(state.tracks.size(), 1u);
  ASSERT_EQ(state.tracks[0].items.size(), 1u);
  EXPECT_EQ(state.tracks[0].items[0].takes[0].source->file, narrow(*temp_ / L"loaded\\kick.wav"))
      << "copied into the loaded project's folder";
}

TEST_F(SendHostTest, PeaksWaitWhileADialogIsOpen) {
  options_.model.peak_step_seconds = 0.0005;
  ASSERT_EQ(load(), 1);
  ASSERT_EQ(send({{"items", {{{"path", sound(L"long.wav", 60.0)}}}}})["placed"], 1);
  ASSERT_EQ(peaks::pending_peaks(), 1u);
  const auto steps = [&] { return host().model().peak_stats(copy_of(L"long.wav")).mode1_calls; };
  const int before = steps();
  EnableWindow(host().main_window(), FALSE);
  host().fire_timers();
  host().fire_timers();
  EXPECT_EQ(steps(), before);
  EnableWindow(host().main_window(), TRUE);
  host().fire_timers();
  EXPECT_GT(steps(), before);
}

// The queue's jobs and the peak slices share one tick's 8 ms: after a job that took them all, no
// building step starts in that tick; the next tick builds again.
TEST_F(SendHostTest, PeaksGetOnlyWhatTheQueueLeftOfATick) {
  options_.model.peak_step_seconds = 0.0005;
  ASSERT_EQ(load(), 1);
  ASSERT_EQ(send({{"items", {{{"path", sound(L"long.wav", 60.0)}}}}})["placed"], 1);
  ASSERT_EQ(peaks::pending_peaks(), 1u);
  const auto steps = [&] { return host().model().peak_stats(copy_of(L"long.wav")).mode1_calls; };
  host().fire_timers();
  const int before = steps();
  bool ran = false;
  core::post_to_main(
      [&ran] {
        const auto until = std::chrono::steady_clock::now() + peaks::kSlice + 1ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        ran = true;
      },
      core::JobClass::Exempt);
  host().fire_timers();
  EXPECT_TRUE(ran);
  EXPECT_EQ(steps(), before);
  host().fire_timers();
  EXPECT_GT(steps(), before);
}

struct CreationFailure {
  const char* function;
  const char* reason;
};
void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.function; }

class REAPERFails : public SendHostTest, public ::testing::WithParamInterface<CreationFailure> {};

// The second of three pieces cannot be made: it fails alone, with its reason; no half-made item
// stays, every source has an owner, and the send's undo step and refresh hold are closed.
TEST_P(REAPERFails, ToMakeAPieceWhichFailsAlone) {
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 1.0);
  host().model().fail_call(GetParam().function, 1);
  const json segments = {{{"start_s", 0.0}, {"end_s", 0.2}}, {{"start_s", 0.4}, {"end_s", 0.6}}, {{"start_s", 0.8}, {"end_s", 1.0}}};
  const json answer = send({{"items", {{{"path", kick}, {"segments", segments}}, {{"path", snare}}}}});
  EXPECT_EQ(answer["failed"], json({{{"path", kick}, {"reason", GetParam().reason}}}));
  EXPECT_EQ(answer["placed"], 3);
  EXPECT_EQ(items_in_project(), 3u);
  EXPECT_EQ(host().model().live_sources(), 3);
  const auto state = host().model().state();
  EXPECT_EQ(state.open_blocks, 0);
  EXPECT_EQ(state.undo_descriptions, std::vector<std::string>{"Tavrel: send"});
  EXPECT_EQ(host().model().prevent_refresh_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, REAPERFails,
                         ::testing::Values(CreationFailure{"AddMediaItemToTrack", "REAPER could not create an item"},
                                           CreationFailure{"AddTakeToMediaItem", "REAPER could not create a take"},
                                           CreationFailure{"SetMediaItemTake_Source",
                                                           "REAPER could not give the take its source"}),
                         [](const auto& info) { return std::string(info.param.function); });

// A take mode that REAPER refuses half-way: the sound fails with the reason, the item plays what
// it played, every source has exactly one owner, and the mode's undo step is closed.
TEST_F(SendHostTest, ATakeModeREAPERRefusesLeavesTheItemPlayingWhatItPlayed) {
  ASSERT_EQ(load(), 1);
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 1.0);
  ASSERT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);  // selected, as new items are
  const auto before = host().model().state().tracks;
  const auto history = host().model().state().undo_descriptions;

  host().model().fail_call("SetMediaItemTake_Source");
  json answer = send({{"items", {{{"path", snare}}}}, {"options", {{"mode", "replace_source"}}}});
  EXPECT_EQ(answer["failed"], json({{{"path", snare}, {"reason", "REAPER could not give the take its source"}}}));
  EXPECT_EQ(answer["placed"], 0);
  EXPECT_EQ(host().model().state().tracks, before);
  EXPECT_EQ(host().model().live_sources(), 1);

  host().model().fail_call("AddTakeToMediaItem");
  answer = send({{"items", {{{"path", snare}}}}, {"options", {{"mode", "new_take"}}}});
  EXPECT_EQ(answer["failed"], json({{{"path", snare}, {"reason", "REAPER could not create a take"}}}));
  EXPECT_EQ(host().model().state().tracks, before);
  EXPECT_EQ(host().model().live_sources(), 1);

  const auto state = host().model().state();
  EXPECT_EQ(state.undo_descriptions, history) << "nothing changed: no undo step";
  EXPECT_EQ(state.open_blocks, 0);
  EXPECT_EQ(host().model().prevent_refresh_count(), 0);
}

// Whatever stops a placement half-way, REAPER gets its undo block and its screen updates back.
TEST_F(SendHostTest, AFailureHalfWayStillClosesTheUndoStepAndTheRefreshHold) {
  ASSERT_EQ(load(), 1);
  host().model().throw_in("SetMediaItemInfo_Value", 2);
  const json answer = send({{"items", {{{"path", sound(L"kick.wav", 1.0)}}}}});
  EXPECT_EQ(answer["code"], "internal") << answer;
  EXPECT_EQ(host().model().state().open_blocks, 0);
  EXPECT_EQ(host().model().prevent_refresh_count(), 0);
  EXPECT_EQ(host().model().live_sources(), static_cast<int>(items_in_project()));
}

// A MIDI file opens as a beat-based source, measured in quarter notes, not seconds.
TEST_F(SendHostTest, AMIDIFileCannotBeRead) {
  ASSERT_EQ(load(), 1);
  const std::wstring midi = *temp_ / L"beat.mid";
  write_file(midi, std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14));
  const json answer = send({{"items", {{{"path", narrow(midi)}}}}});
  EXPECT_EQ(answer["failed"], json({{{"path", narrow(midi)}, {"reason", "cannot read the file"}}}));
  EXPECT_EQ(items_in_project(), 0u);
  EXPECT_EQ(host().model().live_sources(), 0);
}

TEST_F(SendHostTest, ACopyThatFailsHalfWayFailsItsItemAloneAndLeavesNoPartialFile) {
  ASSERT_EQ(load(), 1);
  const std::string small = sound(L"small.wav", 0.5);
  const std::string big = sound(L"big.wav", 2.0);
  static int writes = 0;
  copy::seams::set_write([](HANDLE file, const void* data, DWORD size, DWORD* written) -> BOOL {
    if (!handle_names(file, L"\\big.wav")) return WriteFile(file, data, size, written, nullptr);
    if (++writes == 1) return WriteFile(file, data, size / 2, written, nullptr);  // half, then the disk is full
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  });
  const json answer = send({{"items", {{{"path", big}}, {{"path", small}}}}});
  EXPECT_EQ(
      answer,
      json({{"failed",
             {{{"path", big},
               {"reason", "copy failed (" + narrow(*temp_ / L"media") + "): " + support::os_error(ERROR_DISK_FULL)}}}},
            {"ok", true},
            {"placed", 1},
            {"warnings", json::array()}}));
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(copies(), std::vector<std::wstring>{L"small.wav"}) << "the half-written big.wav is gone";
  EXPECT_EQ(sources_in_project(), std::vector<std::string>{copy_of(L"small.wav")});
  EXPECT_EQ(host().model().live_sources(), 1);
  EXPECT_TRUE(host().model().faults().empty()) << ::testing::PrintToString(host().model().faults());
}

// The source is opened before it is copied and stays readable through that handle: a deletion
// half-way through does not cut the copy short.
TEST_F(SendHostTest, ASourceDeletedDuringItsCopyIsCopiedWhole) {
  ASSERT_EQ(load(), 1);
  static std::wstring source;
  source = *temp_ / L"long.wav";
  // Larger than one copy block, so that the deletion falls between two reads.
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(source), 30.0, 48000).has_value());
  const std::string bytes = read_file(source);
  ASSERT_GT(bytes.size(), 2u << 20);
  static bool deleted = false;
  copy::seams::set_write([](HANDLE file, const void* data, DWORD size, DWORD* written) -> BOOL {
    if (!deleted) deleted = DeleteFileW(source.c_str()) != FALSE;
    return WriteFile(file, data, size, written, nullptr);
  });
  EXPECT_EQ(send({{"items", {{{"path", narrow(source)}}}}}),
            json({{"failed", json::array()}, {"ok", true}, {"placed", 1}, {"warnings", json::array()}}));
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(file_exists(source));
  EXPECT_EQ(read_file(widen(copy_of(L"long.wav"))), bytes);
  EXPECT_EQ(sources_in_project(), std::vector<std::string>{copy_of(L"long.wav")});
  EXPECT_EQ(host().model().live_sources(), 1);
  EXPECT_TRUE(host().model().faults().empty()) << ::testing::PrintToString(host().model().faults());
}

}  // namespace
}  // namespace tavrel::testing
