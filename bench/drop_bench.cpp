// drop_bench.exe: the costs of drag and drop, in process with the stand-in host, each against a
// baseline measured in the same run.
//   1. "drop_arm" with 200 items (its answer must not wait for the copies) against a "hello"
//      plus one main-thread job, both dispatched the same way; and "drop_copies" answered while
//      the 200 copies run, against the same poll once they are done (information);
//   2. replacing REAPER's insert of 50 dropped files: the placement job's main-thread time
//      against the bare host calls it makes (reading the items before and after an undo, the
//      undo, and placing 50 items); once as REAPER inserts by default (playing the dropped
//      files where they are) and once with REAPER copying imported media into the media
//      folder, where each of its copies must be checked before it may be deleted;
//   3. "drop_disarm" of 200 copies whose arm names a library folder of 16,000 names (that does
//      not exist): how long a main-thread job queued behind the disarm's waits once REAPER's loop
//      runs (goal: under 50 ms; the disarm's job only reads the project).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/host_api.h"
#include "bench_result.h"
#include "core/main_queue.h"
#include "drop.h"
#include "host.h"
#include "ops/dispatch.h"
#include "ops/send.h"
#include "peaks/peaks.h"
#include "plugin/entry.h"
#include "protocol/after_answer.h"
#include "replace/replacement.h"
#include "support/win_text.h"
#include "wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrel::support::narrow;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One request dispatched from a connection-like thread while this (main) thread runs REAPER's
// loop; timed on that thread, from the request to its answer, so that how often this loop
// looks for the end does not count. prepare runs on that thread first, untimed: a connection
// parses its request on the thread that then answers it, so the request is in its cache. As on
// a connection, what the operation leaves for after its answer runs once the answer is there.
template <class Prepare, class F>
double timed_call(reaper_sim::Host& host, Prepare prepare, F call) {
  auto done = std::async(std::launch::async, [&prepare, &call] {
    auto prepared = prepare();
    tavrel::protocol::AfterAnswer after([](std::string_view text) {
      std::fprintf(stderr, "left work: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    const auto start = Clock::now();
    call(std::move(prepared));
    const double answered = ms_since(start);
    after.run();
    return answered;
  });
  host.pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::minutes(2));
  return done.get();
}

template <class F>
double timed_call(reaper_sim::Host& host, F call) {
  return timed_call(host, [] { return 0; }, [&call](int) { return call(); });
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::vector<std::string> sounds(const std::wstring& dir, int count) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::wstring path = dir + L"\\d" + std::to_wstring(i) + L".wav";
    tavrel::wav::write_test_wav(std::filesystem::path(path), 0.2);
    files.push_back(narrow(path));
  }
  return files;
}

void read_all_guids() {
  const tavrel::api::HostApi& h = tavrel::api::host();
  std::vector<char> buffer(256, '\0');
  const int n = h.CountMediaItems(nullptr);
  for (int i = 0; i < n; ++i) h.GetSetMediaItemInfo_String(h.GetMediaItem(nullptr, i), "GUID", buffer.data(), false);
}

void bare_replacement(const std::vector<std::string>& files) {
  const tavrel::api::HostApi& h = tavrel::api::host();
  const tavrel::api::HostApiOptional& o = tavrel::api::optional_host();
  h.EnumProjects(-1, nullptr, 0);
  o.Undo_CanUndo2(nullptr);
  o.GetProjectStateChangeCount(nullptr);
  read_all_guids();
  // Where REAPER put each dropped item: its take's file, position and track.
  std::vector<char> name(4096, '\0');
  const int n = h.CountMediaItems(nullptr);
  for (int i = 0; i < n; ++i) {
    MediaItem* item = h.GetMediaItem(nullptr, i);
    h.GetMediaSourceFileName(h.GetMediaItemTake_Source(h.GetActiveTake(item)), name.data(), 4096);
    h.GetMediaItemInfo_Value(item, "D_POSITION");
    h.GetMediaTrackInfo_Value(h.GetMediaItem_Track(item), "IP_TRACKNUMBER");
  }
  o.Undo_DoUndo2(nullptr);
  read_all_guids();
  h.Undo_BeginBlock2(nullptr);
  h.PreventUIRefresh(1);
  h.SelectAllMediaItems(nullptr, false);
  std::vector<char> buffer(65536, '\0');
  for (std::size_t i = 0; i < files.size(); ++i) {
    MediaTrack* track = h.GetTrack(nullptr, 0);
    PCM_source* source = h.PCM_Source_CreateFromFile(files[i].c_str());
    MediaItem* item = h.AddMediaItemToTrack(track);
    MediaItem_Take* take = h.AddTakeToMediaItem(item);
    PCM_source* previous = h.GetMediaItemTake_Source(take);
    h.SetMediaItemTake_Source(take, source);
    if (previous != nullptr) h.PCM_Source_Destroy(previous);
    h.GetSetMediaItemTakeInfo_String(take, "P_NAME", buffer.data(), true);
    for (const char* key : {"D_STARTOFFS", "D_PLAYRATE", "B_PPITCH"}) h.SetMediaItemTakeInfo_Value(take, key, 1);
    for (const char* key :
         {"D_POSITION", "D_LENGTH", "D_FADEINLEN", "D_FADEOUTLEN", "D_FADEINLEN_AUTO", "D_FADEOUTLEN_AUTO"}) {
      h.SetMediaItemInfo_Value(item, key, 0.2 * static_cast<double>(i));
    }
    h.SetMediaItemSelected(item, true);
    if (o.UpdateItemInProject != nullptr) o.UpdateItemInProject(item);
    // What starting its peaks asks of REAPER.
    h.ValidatePtr2(nullptr, take, "MediaItem_Take*");
    h.GetMediaSourceFileName(h.GetMediaItemTake_Source(take), name.data(), 4096);
    o.PCM_Source_BuildPeaks(source, 0);
  }
  h.PreventUIRefresh(-1);
  h.UpdateArrange();
  h.Undo_EndBlock2(nullptr, "baseline", -1);
}

}  // namespace

int wmain() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  const std::wstring dir = std::wstring(base) + L"tavrel-drop-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  SetEnvironmentVariableW(L"TAVREL_REAPER_SOCK",
                          (L"\\\\.\\pipe\\tavrel-drop-bench-" + std::to_wstring(GetCurrentProcessId())).c_str());
  reaper_sim::Options options;
  options.automatic_timers = false;
  options.model.media_dir = narrow(dir + L"\\media");
  reaper_sim::Host host(options);
  if (host.load(&tavrel::plugin::plugin_entry, GetModuleHandleW(nullptr)) != 1) return 1;

  // 1. drop_arm with 200 items against hello plus one main-thread job.
  const std::vector<std::string> many = sounds(dir, 200);
  json items = json::array();
  for (const std::string& f : many) items.push_back({{"path", f}});
  std::vector<double> arms, floors;
  std::vector<double> polls_copying, polls_idle;
  // Single calls of either spread from about 0.15 to 0.35 ms under Wine (how soon its main thread
  // wakes); 48 rounds keep the two medians steady.
  for (int round = 0; round < 48; ++round) {
    const json request = {{"op", "drop_arm"}, {"arm", "bench-" + std::to_string(round)}, {"items", items}};
    const auto hello = [] { return json{{"op", "hello"}}; };
    const auto hello_and_job = [](json parsed) {
      tavrel::ops::dispatch_op("hello", std::move(parsed));
      return tavrel::core::run_on_main<int>([] { return 1; }).kind;
    };
    // The arm and its yardstick take turns going first; the yardstick never shares the cores
    // with an arm's copies.
    if (round % 2 == 1) floors.push_back(timed_call(host, hello, hello_and_job));
    // A connection hands the parsed request over; parsing it is no part of the answer.
    arms.push_back(timed_call(
        host, [&request] { return request; },
        [](json parsed) { return tavrel::ops::dispatch_op("drop_arm", std::move(parsed)); }));
    // Tavrel polls while the copies run; each poll timed from request to answer.
    const json poll = {{"op", "drop_copies"}, {"arm", request["arm"]}};
    for (int i = 0; i < 3000; ++i) {
      const auto t = Clock::now();
      const bool done = json::parse(tavrel::ops::dispatch_op("drop_copies", poll))["result"].value("done", false);
      if (done) break;
      polls_copying.push_back(ms_since(t));
      Sleep(5);
    }
    for (int i = 0; i < 10; ++i) {
      const auto t = Clock::now();
      tavrel::ops::dispatch_op("drop_copies", poll);
      polls_idle.push_back(ms_since(t));
    }
    if (round % 2 == 0) floors.push_back(timed_call(host, hello, hello_and_job));
  }
  const double arm = median(arms), floor = median(floors);
  std::printf("%-48s ours %9.3f ms  baseline %9.3f ms  ratio %5.2f  (goal <= 1.2; medians of %zu)\n",
              "drop_arm: 200 items, answered", arm, floor, arm / floor, arms.size());
  tavrel::bench::result_line("drop_arm: 200 items, answered", "<= 1.20x hello + one main-thread job",
                             tavrel::bench::ratio_text(arm / floor), arm / floor <= 1.2);
  if (!polls_copying.empty()) {
    const double copying = median(polls_copying), idle = median(polls_idle);
    std::printf("%-48s median %7.3f ms over %zu polls, idle %7.3f ms, ratio %5.2f  (no goal)\n",
                "latency: drop_copies while 200 copies run", copying, polls_copying.size(), idle, copying / idle);
    char measured[96];
    std::snprintf(measured, sizeof measured, "%.3f ms, %.2fx the same poll once the copies are done (%.3f ms)",
                  copying, copying / idle, idle);
    tavrel::bench::reference_line("latency: drop_copies answered while 200 copies run", measured);
  }

  // 2. A replacement of 50 dropped files, without and with REAPER's own copies.
  const std::vector<std::string> fifty(many.begin(), many.begin() + 50);
  json fifty_items = json::array();
  json names = json::array();
  for (const std::string& f : fifty) {
    fifty_items.push_back({{"path", f}});
    names.push_back(std::filesystem::path(f).filename().string());
  }
  for (const bool copy_to_media : {false, true}) {
    // The best of a few rounds on each side, as the machine may be busy with other work.
    double ours = 1e300, bare = 1e300;
    for (int round = 0; round < 5; ++round) {
      const std::string arm = (copy_to_media ? "fifty-copied-" : "fifty-") + std::to_string(round);
      timed_call(host, [&] {
        return tavrel::ops::dispatch_op("drop_arm", {{"op", "drop_arm"}, {"arm", arm}, {"items", fifty_items}});
      });
      reaper_sim::DropRequest drop;
      drop.files = fifty;
      drop.layout = reaper_sim::DropLayout::Sequence;
      drop.copy_to_media = copy_to_media;
      reaper_sim::drop_files(host, drop);
      auto request = tavrel::place::read_send_payload(
          {{"items", fifty_items}, {"options", {{"replace_drop", {{"arm", arm}, {"files", names}}}}}});
      std::vector<tavrel::place::CopiedItem> copied;
      for (std::size_t i = 0; i < fifty.size(); ++i) copied.push_back({i, fifty[i]});
      auto t = Clock::now();
      const tavrel::place::SendResult result = tavrel::ops::place_sounds(*request, copied, {});
      ours = std::min(ours, ms_since(t));
      tavrel::peaks::discard_pending_peaks();
      if (result.replaced != true) std::printf("replacement: not replaced (%zu warnings)\n", result.warnings.size());
      // REAPER's copies are checked and deleted after the job, off the main thread, as a send does;
      // so the next round copies afresh.
      const std::vector<tavrel::copy::CopyRecord> unused =
          result.reaper_copies ? tavrel::replace::reapers_unused_copies(*request, *result.reaper_copies)
                               : std::vector<tavrel::copy::CopyRecord>{};
      if (copy_to_media && unused.size() != fifty.size()) {
        std::printf("replacement: %zu of REAPER's copies to delete, expected %zu\n", unused.size(), fifty.size());
      }
      for (const auto& file : unused) DeleteFileW(tavrel::support::widen(file.path).c_str());
      drop.copy_to_media = false;
      reaper_sim::drop_files(host, drop);  // a fresh insert for the baseline to undo
      t = Clock::now();
      bare_replacement(fifty);
      bare = std::min(bare, ms_since(t));
    }
    const std::string what = copy_to_media ? "replacement: 50 files REAPER copied, main thread"
                                           : "replacement: 50 dropped files, main thread";
    std::printf("%-48s ours %9.3f ms  baseline %9.3f ms  ratio %5.2f  (goal <= 2.0)\n", what.c_str(), ours, bare,
                ours / bare);
    tavrel::bench::result_line(what, "<= 2.00x the bare host calls", tavrel::bench::ratio_text(ours / bare),
                               ours / bare <= 2.0);
  }
  // 3. A main-thread job queued behind a disarm of 200 copies with a deep library folder. The
  // folder stays within Windows' path limit (32,767 UTF-16 units), which requests are held to.
  std::string deep = narrow(dir + L"\\library");
  for (int i = 0; i < 16'000; ++i) deep += "\\a";
  std::vector<double> waits;
  for (int round = 0; round < 5; ++round) {
    const std::string arm = "deep-" + std::to_string(round);
    timed_call(host, [&] {
      return tavrel::ops::dispatch_op(
          "drop_arm",
          {{"op", "drop_arm"},
           {"arm", arm},
           {"items", items},
           // A folder of its own, so that all 200 copies are new ones the disarm may delete.
           {"options", {{"copy_dir", narrow(dir + L"\\" + tavrel::support::widen(arm))}, {"forbidden_dirs", {deep}}}}});
    });
    const json poll = {{"op", "drop_copies"}, {"arm", arm}};
    const auto armed = Clock::now();
    while (!json::parse(tavrel::ops::dispatch_op("drop_copies", poll))["result"].value("done", false)) {
      if (Clock::now() - armed > std::chrono::minutes(10)) {
        std::printf("disarm: the copies of %s were not done after 10 minutes\n", arm.c_str());
        break;
      }
      Sleep(5);
    }
    // Both jobs are queued before REAPER's loop runs again; the second one's wait is then the
    // main-thread time the disarm's job takes.
    auto disarm = std::async(std::launch::async, [&arm] {
      return tavrel::ops::dispatch_op("drop_disarm", {{"op", "drop_disarm"}, {"arm", arm}});
    });
    while (tavrel::core::pending_main_jobs() < 1) Sleep(1);
    std::optional<Clock::time_point> ran;
    auto behind = std::async(std::launch::async, [&ran] {
      const auto kind = tavrel::core::run_on_main<int>([&ran] {
                          ran = Clock::now();
                          return 1;
                        }).kind;
      return std::pair(kind, Clock::now());
    });
    while (tavrel::core::pending_main_jobs() < 2) Sleep(1);
    const auto start = Clock::now();
    host.pump_until([&] { return behind.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::minutes(2));
    const auto [kind, answered] = behind.get();
    // A job that cannot start within 10 s is answered busy: its wait is then until that answer.
    if (kind != tavrel::core::ReplyKind::Done) std::printf("disarm: the job behind it was answered busy\n");
    waits.push_back(std::chrono::duration<double, std::milli>(ran.value_or(answered) - start).count());
    host.pump_until([&] { return disarm.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::minutes(2));
    const json answer = json::parse(disarm.get());
    if (answer["result"].value("removed", 0) != static_cast<int>(many.size())) {
      std::printf("disarm: removed %s, expected %zu\n", answer.dump().c_str(), many.size());
    }
  }
  const double wait = median(waits);
  std::printf("%-48s %9.3f ms  (goal < 50 ms; median of %zu)\n", "main thread behind a disarm of 200, deep folder",
              wait, waits.size());
  char measured[64];
  std::snprintf(measured, sizeof measured, "%.3f ms", wait);
  tavrel::bench::result_line("disarm: 200 copies, library folder of 16,000 names: a job queued behind it waits",
                             "< 50 ms", measured, wait < 50.0);

  host.unload();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(dir), ignored);
  return 0;
}
