// send_bench.exe: the costs of "send", in process with the stand-in host, each against a
// baseline measured in the same run.
//   1. placing 200 copied sounds: main-thread time of the placement job against the bare host
//      calls it makes (the same calls made directly); and the wall time of the whole send; the
//      same per piece for one sound cut into 10,000 pieces, the most one send places;
//   2. copying a 256 MiB file through copy_into_folder against CopyFileW (and CopyFileW plus
//      the flush to disk our copy makes); reusing an identical 256 MiB file against reading
//      both files once;
//   3. the longest peak-building slice of one timer tick while a 10-minute WAV builds.
//
//   4. what a user waits for: a send of 1, 10 and 200 sounds, request to answer, against its
//      files' CopyFileW + flush (information).
//
//   send_bench.exe [--only placement|pieces|copy|peaks|latency]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "bench_result.h"
#include "copy/copies.h"
#include "host.h"
#include "ops/send.h"
#include "peaks/peaks.h"
#include "plugin/entry.h"
#include "support/win_text.h"
#include "wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrel::support::narrow;
using tavrel::support::widen;

double median(std::vector<double> values);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::wstring make_temp_folder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  const std::wstring folder = std::wstring(base) + L"tavrel-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Ours against a baseline; the goal is a ceiling on the ratio.
void report(const char* what, double ours, double baseline, const char* baseline_name, double goal) {
  std::printf("%-48s ours %9.3f ms  baseline %9.3f ms  ratio %5.2f  (goal <= %.1f)\n", what, ours, baseline,
              ours / baseline, goal);
  tavrel::bench::result_line(what, "<= " + tavrel::bench::ratio_text(goal) + " " + baseline_name,
                             tavrel::bench::ratio_text(ours / baseline), ours / baseline <= goal);
}

// The host calls placing one piece makes, made directly: the floor of what placement costs.
void bare_calls(const std::vector<std::string>& files) {
  const tavrel::api::HostApi& h = tavrel::api::host();
  h.Undo_BeginBlock2(nullptr);
  h.PreventUIRefresh(1);
  h.SelectAllMediaItems(nullptr, false);
  const int index = h.CountTracks(nullptr);
  h.InsertTrackAtIndex(index, true);
  MediaTrack* track = h.GetTrack(nullptr, index);
  std::vector<char> buffer(65536, '\0');
  double position = h.GetCursorPosition();
  for (const std::string& file : files) {
    PCM_source* source = h.PCM_Source_CreateFromFile(file.c_str());
    bool qn = false;
    const double length = h.GetMediaSourceLength(source, &qn);
    MediaItem* item = h.AddMediaItemToTrack(track);
    MediaItem_Take* take = h.AddTakeToMediaItem(item);
    PCM_source* previous = h.GetMediaItemTake_Source(take);
    h.SetMediaItemTake_Source(take, source);
    if (previous != nullptr) h.PCM_Source_Destroy(previous);
    h.GetSetMediaItemTakeInfo_String(take, "P_NAME", buffer.data(), true);
    h.GetSetMediaItemTakeInfo_String(take, "P_EXT:tavrel_id", buffer.data(), true);
    h.GetSetMediaItemInfo_String(item, "P_EXT:tavrel_id", buffer.data(), true);
    h.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", 0);
    h.SetMediaItemTakeInfo_Value(take, "D_PLAYRATE", 1);
    h.SetMediaItemTakeInfo_Value(take, "B_PPITCH", 0);
    h.SetMediaItemInfo_Value(item, "D_POSITION", position);
    h.SetMediaItemInfo_Value(item, "D_LENGTH", length);
    for (const char* fade : {"D_FADEINLEN", "D_FADEOUTLEN", "D_FADEINLEN_AUTO", "D_FADEOUTLEN_AUTO"}) {
      h.SetMediaItemInfo_Value(item, fade, 0);
    }
    h.SetMediaItemSelected(item, true);
    if (const auto update = tavrel::api::optional_host().UpdateItemInProject; update != nullptr) update(item);
    position += length;
  }
  h.SetEditCurPos(position, true, false);
  h.PreventUIRefresh(-1);
  h.UpdateArrange();
  h.Undo_EndBlock2(nullptr, "baseline", -1);
}

void bench_placement(reaper_sim::Host& host, const std::wstring& dir) {
  constexpr int kSounds = 200;
  const std::wstring sounds = dir + L"\\sounds";
  CreateDirectoryW(sounds.c_str(), nullptr);
  std::vector<std::string> files;
  json items = json::array();
  for (int i = 0; i < kSounds; ++i) {
    const std::wstring path = sounds + L"\\s" + std::to_wstring(i) + L".wav";
    tavrel::wav::write_test_wav(std::filesystem::path(path), 0.25);
    files.push_back(narrow(path));
    items.push_back(
        {{"path", files.back()}, {"name", "sound " + std::to_string(i)}, {"id", "id-" + std::to_string(i)}});
  }
  tavrel::api::host().Main_OnCommand(40029, 0);  // nothing to undo yet; warms the command path

  // The whole send from a connection-like thread, while this thread serves REAPER's loop.
  const auto start = Clock::now();
  auto answer = std::async(std::launch::async, [&] { return tavrel::ops::run_send({{"items", items}}); });
  host.pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::minutes(5));
  const double wall = ms_since(start);
  const json result = json::parse(answer.get());
  if (result.value("placed", 0) != kSounds) std::printf("placement: unexpected answer %s\n", result.dump().c_str());

  // Main-thread time alone: the placement job on the copies, against the bare calls.
  std::vector<tavrel::place::CopiedItem> copied;
  tavrel::place::SendRequest request;
  for (int i = 0; i < kSounds; ++i) {
    tavrel::place::SendItem item;
    item.set_texts(files[static_cast<std::size_t>(i)], "sound " + std::to_string(i), "id-" + std::to_string(i));
    request.items.push_back(item);
    copied.push_back({static_cast<std::size_t>(i), files[static_cast<std::size_t>(i)]});
  }
  double ours = 1e300;
  double floor = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto t = Clock::now();
    tavrel::ops::place_sounds(request, copied, {});
    ours = std::min(ours, ms_since(t));
    tavrel::peaks::discard_pending_peaks();
    t = Clock::now();
    bare_calls(files);
    floor = std::min(floor, ms_since(t));
  }
  std::printf("placement: a send of %d sounds with copies took %.1f ms wall (%.3f ms per item)\n", kSounds, wall,
              wall / kSounds);
  report("placement: main-thread time per 200 items", ours, floor, "the bare host calls", 2.0);
}

// The largest send there is: one sound cut into 10,000 pieces, each an item of the one
// main-thread job. Its main-thread time per piece against the bare host calls for as many items,
// each round into a fresh project of one empty track (the stand-in's undo step copies the whole
// project, which would only blur what the send costs).
void bench_pieces(reaper_sim::Host& host, const std::wstring& dir) {
  constexpr int kPieces = 10'000;
  const std::wstring empty = dir + L"\\pieces.json";
  { std::ofstream(std::filesystem::path(empty)) << json{{"tracks", {json::object()}}}.dump(); }
  const std::string file = narrow(dir + L"\\pieces.wav");
  tavrel::wav::write_test_wav(std::filesystem::path(widen(file)), kPieces * 0.005 + 1, 8000);
  tavrel::place::SendRequest request;
  tavrel::place::SendItem item;
  item.set_texts(file, "cut", "id-cut");
  item.segments.emplace();
  for (int i = 0; i < kPieces; ++i) item.segments->push_back({i * 0.005, i * 0.005 + 0.002});
  request.items.push_back(item);
  const std::vector<tavrel::place::CopiedItem> copied = {{0, file}};
  const std::vector<std::string> files(kPieces, file);
  std::vector<double> ours, floor;
  for (int round = 0; round < 4; ++round) {
    const auto run_ours = [&] {
      host.model().open_project_file(narrow(empty));
      const auto t = Clock::now();
      const auto result = tavrel::ops::place_sounds(request, copied, {});
      ours.push_back(ms_since(t));
      if (result.placed != kPieces)
        std::printf("pieces: placed %llu\n", static_cast<unsigned long long>(result.placed));
      tavrel::peaks::discard_pending_peaks();
    };
    const auto run_bare = [&] {
      host.model().open_project_file(narrow(empty));
      const auto t = Clock::now();
      bare_calls(files);
      floor.push_back(ms_since(t));
    };
    if (round % 2 == 0) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
  }
  const double o = median(ours), f = median(floor);
  std::printf("%-48s ours %9.3f ms (%.4f ms a piece)  bare calls %9.3f ms  ratio %5.2f  (goal <= 2.0)\n",
              "placement: a send of 10,000 pieces", o, o / kPieces, f, o / f);
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.2fx (%.3f ms a piece, %.0f ms in all)", o / f, o / kPieces, o);
  tavrel::bench::result_line("placement: main-thread time per piece, a send of 10,000 pieces",
                             "<= 2.00x the bare host calls", measured, o / f <= 2.0);
}

void write_big_file(const std::wstring& path, std::size_t bytes) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    DWORD written = 0;
    WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
  }
  CloseHandle(h);
}

double read_whole(const std::wstring& path) {
  const auto t = Clock::now();
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  std::vector<char> block(1 << 20);
  DWORD got = 0;
  while (ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0) {
  }
  CloseHandle(h);
  return ms_since(t);
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void bench_copy(const std::wstring& dir) {
  constexpr std::size_t kSize = 256u << 20;
  const std::wstring source = dir + L"\\big.wav";
  write_big_file(source, kSize);
  std::vector<double> ours, plain, flushed, reuse, reads;
  for (int round = 0; round < 5; ++round) {
    const std::wstring a = dir + L"\\copy-a-" + std::to_wstring(round);
    const std::wstring b = dir + L"\\copy-b-" + std::to_wstring(round);
    CreateDirectoryW(a.c_str(), nullptr);
    CreateDirectoryW(b.c_str(), nullptr);
    // Our copy and its yardstick take turns going first.
    const auto copy_ours = [&] {
      tavrel::copy::CopyCache cache;
      const auto t = Clock::now();
      const auto outcome = tavrel::copy::copy_into_folder(narrow(source), narrow(a), cache);
      ours.push_back(ms_since(t));
      if (!outcome) std::printf("copy failed: %s\n", outcome.error().c_str());
    };
    const auto copy_flushed = [&] {
      const auto t = Clock::now();
      CopyFileW(source.c_str(), (b + L"\\big.wav").c_str(), FALSE);
      const HANDLE h =
          CreateFileW((b + L"\\big.wav").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      FlushFileBuffers(h);
      CloseHandle(h);
      flushed.push_back(ms_since(t));
      DeleteFileW((b + L"\\big.wav").c_str());
    };
    if (round % 2 == 0) {
      copy_ours();
      copy_flushed();
    } else {
      copy_flushed();
      copy_ours();
    }
    auto t = Clock::now();
    CopyFileW(source.c_str(), (b + L"\\big.wav").c_str(), FALSE);
    plain.push_back(ms_since(t));

    // The identical file is found and reused, against reading both files once, one after the other.
    const auto reuse_ours = [&] {
      tavrel::copy::CopyCache fresh;
      const auto start = Clock::now();
      const auto again = tavrel::copy::copy_into_folder(narrow(source), narrow(a), fresh);
      reuse.push_back(ms_since(start));
      if (!again || !again->existed) std::printf("reuse did not reuse\n");
    };
    const auto read_both = [&] { reads.push_back(read_whole(source) + read_whole(a + L"\\big.wav")); };
    if (round % 2 == 0) {
      reuse_ours();
      read_both();
    } else {
      read_both();
      reuse_ours();
    }
    for (const std::wstring& folder : {a, b}) {
      DeleteFileW((folder + L"\\big.wav").c_str());
      RemoveDirectoryW(folder.c_str());
    }
  }
  DeleteFileW(source.c_str());
  const double o = median(ours), p = median(plain), f = median(flushed);
  // Ours is the denominator here: the goal is that a flushed CopyFileW is not faster.
  std::printf("%-48s ours %9.3f ms  CopyFileW+flush %9.3f ms  speed ratio %5.2f  (goal >= 1.00)\n",
              "copy: 256 MiB into an empty folder", o, f, f / o);
  std::printf("%-48s ours %9.3f ms  CopyFileW %9.3f ms  speed ratio %5.2f  (no goal: it does not flush)\n",
              "copy: the same against a plain CopyFileW", o, p, p / o);
  report("copy: reusing an identical 256 MiB file", median(reuse), median(reads), "reading both files once", 1.1);
  tavrel::bench::result_line("copy: 256 MiB, speed against CopyFileW + flush", ">= 1.00x",
                             tavrel::bench::ratio_text(f / o), f / o >= 1.0);
  tavrel::bench::reference_line("copy: 256 MiB, speed against a plain CopyFileW (no flush)",
                                tavrel::bench::ratio_text(p / o));
}

void bench_peaks(reaper_sim::Host& host, const std::wstring& dir) {
  const std::wstring path = dir + L"\\ten-minutes.wav";
  tavrel::wav::write_test_wav(std::filesystem::path(path), 600.0, 48000);
  auto answer = std::async(std::launch::async, [&] {
    return tavrel::ops::run_send({{"items", {{{"path", narrow(path)}}}}});
  });
  host.pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::minutes(5));
  double longest = 0;
  int ticks = 0;
  while (tavrel::peaks::pending_peaks() > 0 && ticks < 100000) {
    const auto t = Clock::now();
    host.fire_timers();
    longest = std::max(longest, ms_since(t));
    ++ticks;
  }
  // One host call: the longest single building step of the same file, measured alone (the
  // step that crosses the deadline is allowed to finish). Finishing, which writes the peak
  // file, is a step too.
  const tavrel::api::HostApi& h = tavrel::api::host();
  const auto build = tavrel::api::optional_host().PCM_Source_BuildPeaks;
  // The copy the send placed, whatever name it got in the media folder.
  MediaItem* placed = h.GetMediaItem(nullptr, h.CountMediaItems(nullptr) - 1);
  MediaItem_Take* take = placed != nullptr ? h.GetActiveTake(placed) : nullptr;
  const std::string copy = take != nullptr ? tavrel::api::source_file_name(h.GetMediaItemTake_Source(take)) : "";
  DeleteFileW(widen(copy + ".reapeaks").c_str());
  PCM_source* source = copy.empty() ? nullptr : h.PCM_Source_CreateFromFile(copy.c_str());
  double step = 0;
  if (source != nullptr && build != nullptr && build(source, 0) != 0) {
    for (int more = 1; more != 0;) {
      const auto t = Clock::now();
      more = build(source, 1);
      step = std::max(step, ms_since(t));
    }
    const auto t = Clock::now();
    build(source, 2);
    step = std::max(step, ms_since(t));
  }
  if (source != nullptr) h.PCM_Source_Destroy(source);
  std::printf("%-48s longest tick %7.3f ms over %d ticks; longest single step %6.3f ms; goal %s\n",
              "peaks: a 10-minute WAV", longest, ticks, step, longest <= 8.0 + step ? "met" : "missed");
  char measured[64];
  std::snprintf(measured, sizeof measured, "%.2f ms (step %.2f ms)", longest, step);
  tavrel::bench::result_line("peaks: longest timer tick, 10-minute WAV", "<= 8 ms + one step", measured,
                             longest <= 8.0 + step);
}

// CopyFileW of each file into folder followed by the flush our copies make: the floor of a
// send's copies.
double copy_and_flush_all(const std::vector<std::wstring>& files, const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  const auto t = Clock::now();
  for (const std::wstring& file : files) {
    const std::wstring target = folder + file.substr(file.find_last_of(L'\\'));
    CopyFileW(file.c_str(), target.c_str(), FALSE);
    const HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  return ms_since(t);
}

// What a user waits for: a send of 1, 10 and 200 one-second sounds into an empty copy folder,
// from the request to its answer (copies, placement and all, without the pipe), against the
// sum of CopyFileW + flush of the same files. Information: no goal. Rounds alternate the two.
void bench_latency(reaper_sim::Host& host, const std::wstring& dir) {
  // From a project of one empty track: the stand-in's undo step copies the whole project, and
  // after the placement rounds (about 2,000 items) that copy took 8 of the 12 ms of a one-sound
  // send. REAPER's undo is not the stand-in's, so it would only blur what the send costs.
  const std::wstring empty = dir + L"\\latency.json";
  { std::ofstream(std::filesystem::path(empty)) << json{{"tracks", {json::object()}}}.dump(); }
  if (!host.model().open_project_file(narrow(empty))) std::printf("latency: the empty project did not open\n");
  const std::wstring sounds = dir + L"\\latency";
  CreateDirectoryW(sounds.c_str(), nullptr);
  std::vector<std::wstring> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(sounds + L"\\l" + std::to_wstring(i) + L".wav");
    tavrel::wav::write_test_wav(std::filesystem::path(files.back()), 1.0);
  }
  int folder_number = 0;
  for (const std::size_t count : {1u, 10u, 200u}) {
    const std::vector<std::wstring> these(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
    json items = json::array();
    for (const std::wstring& file : these) items.push_back({{"path", narrow(file)}});
    std::vector<double> ours, floor;
    const int rounds = count == 200 ? 3 : 7;
    for (int round = 0; round < rounds; ++round) {
      const std::wstring folder = dir + L"\\latency-copies-" + std::to_wstring(folder_number++);
      const json payload = {{"items", items}, {"options", {{"copy_dir", narrow(folder)}}}};
      auto answer = std::async(std::launch::async, [&] {
        const auto t = Clock::now();
        std::string text = tavrel::ops::run_send(payload);
        return std::pair(ms_since(t), std::move(text));
      });
      host.pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      std::chrono::minutes(5));
      auto [ms, text] = answer.get();
      if (json::parse(text).value("placed", 0) != static_cast<int>(count)) std::printf("latency: %s\n", text.c_str());
      ours.push_back(ms);
      tavrel::peaks::discard_pending_peaks();
      floor.push_back(copy_and_flush_all(these, dir + L"\\latency-copies-" + std::to_wstring(folder_number++)));
    }
    std::ranges::sort(ours);
    std::ranges::sort(floor);
    const double o = ours[ours.size() / 2], f = floor[floor.size() / 2];
    char what[96], measured[96];
    std::snprintf(what, sizeof what, "latency: a send of %zu sound%s, request to answer", count, count == 1 ? "" : "s");
    std::printf("%-48s median %9.3f ms  CopyFileW+flush of its files %9.3f ms  ratio %5.2f  (no goal)\n", what, o, f,
                o / f);
    std::snprintf(measured, sizeof measured, "%.1f ms, %.2fx the sum of CopyFileW + flush (%.1f ms)", o, o / f, f);
    tavrel::bench::reference_line(what, measured);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring only = argc >= 3 && std::wstring(argv[1]) == L"--only" ? argv[2] : L"";
  const std::wstring dir = make_temp_folder();
  SetEnvironmentVariableW(L"TAVREL_REAPER_SOCK",
                          (L"\\\\.\\pipe\\tavrel-bench-" + std::to_wstring(GetCurrentProcessId())).c_str());
  reaper_sim::Options options;
  options.automatic_timers = false;
  options.model.media_dir = narrow(dir + L"\\media");
  reaper_sim::Host host(options);
  if (host.load(&tavrel::plugin::plugin_entry, GetModuleHandleW(nullptr)) != 1) {
    std::fprintf(stderr, "send_bench: the extension did not load\n");
    return 1;
  }
  if (only.empty() || only == L"placement") bench_placement(host, dir);
  if (only.empty() || only == L"pieces") bench_pieces(host, dir);
  if (only.empty() || only == L"copy") bench_copy(dir);
  if (only.empty() || only == L"peaks") bench_peaks(host, dir);
  if (only.empty() || only == L"latency") bench_latency(host, dir);
  host.unload();
  std::filesystem::remove_all(std::filesystem::path(dir));
  return 0;
}
