// spot_bench.exe: the costs of a spot and of the loudness step, in process with the stand-in
// host, each against a baseline measured in the same run.
//   1. a family of 8 spotted on 1,000 markers: main-thread time per event against the bare host
//      calls the spot makes (the same calls made directly);
//   2. the loudness step over 24 takes of distinct parts against CalculateNormalization alone on
//      the same parts.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/host_api.h"
#include "bench_result.h"
#include "host.h"
#include "ops/send.h"
#include "peaks/peaks.h"
#include "place/loudness.h"
#include "plugin/entry.h"
#include "support/win_text.h"
#include "wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrel::support::narrow;

constexpr int kFamily = 8;
constexpr int kMarkers = 1000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* what, double ours, double baseline, const char* baseline_name, double goal) {
  std::printf("%-48s ours %9.3f ms  baseline %9.3f ms  ratio %5.2f  (goal <= %.1f)\n", what, ours, baseline,
              ours / baseline, goal);
  tavrel::bench::result_line(what, "<= " + tavrel::bench::ratio_text(goal) + " " + baseline_name,
                             tavrel::bench::ratio_text(ours / baseline), ours / baseline <= goal);
}

// What a spot calls for its events and each item, made directly.
void bare_spot(const std::vector<std::string>& files, const std::vector<std::size_t>& picks) {
  const tavrel::api::HostApi& h = tavrel::api::host();
  const tavrel::api::HostApiOptional& o = tavrel::api::optional_host();
  std::vector<double> events;
  const int count = o.GetNumRegionsOrMarkers(nullptr);
  for (int i = 0; i < count; ++i) {
    ProjectMarker* m = o.GetRegionOrMarker(nullptr, i, "");
    o.GetRegionOrMarkerInfo_Value(nullptr, m, "B_ISREGION");
    o.GetRegionOrMarkerInfo_Value(nullptr, m, "B_UISEL");
    events.push_back(o.GetRegionOrMarkerInfo_Value(nullptr, m, "D_STARTPOS"));
  }
  double start = 0, end = 0;
  h.GetSet_LoopTimeRange2(nullptr, false, false, &start, &end, false);
  h.Undo_BeginBlock2(nullptr);
  h.PreventUIRefresh(1);
  h.SelectAllMediaItems(nullptr, false);
  const int index = h.CountTracks(nullptr);
  h.InsertTrackAtIndex(index, true);
  MediaTrack* track = h.GetTrack(nullptr, index);
  std::vector<char> buffer(65536, '\0');
  for (std::size_t k = 0; k < events.size(); ++k) {
    PCM_source* source = h.PCM_Source_CreateFromFile(files[picks[k]].c_str());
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
    h.SetMediaItemInfo_Value(item, "D_POSITION", events[k]);
    h.SetMediaItemInfo_Value(item, "D_LENGTH", 0.25);
    for (const char* fade : {"D_FADEINLEN", "D_FADEOUTLEN", "D_FADEINLEN_AUTO", "D_FADEOUTLEN_AUTO"}) {
      h.SetMediaItemInfo_Value(item, fade, 0);
    }
    h.SetMediaItemSelected(item, true);
    h.SetMediaItemInfo_Value(item, "D_SNAPOFFSET", 0.01);
    h.GetSetMediaItemInfo_String(item, "P_EXT:tavrel_family", buffer.data(), true);
    h.GetSetMediaItemInfo_String(item, "P_EXT:tavrel_pick", buffer.data(), true);
    if (o.UpdateItemInProject != nullptr) o.UpdateItemInProject(item);
  }
  h.SetEditCurPos(events.back() + 0.25, true, false);
  h.PreventUIRefresh(-1);
  h.UpdateArrange();
  h.Undo_EndBlock2(nullptr, "baseline", -1);
}

void bench_spot(reaper_sim::Host& host, const std::wstring& dir) {
  std::vector<std::string> files;
  json items = json::array();
  for (int i = 0; i < kFamily; ++i) {
    const std::wstring path = dir + L"\\step" + std::to_wstring(i) + L".wav";
    tavrel::wav::write_test_wav(std::filesystem::path(path), 0.25);
    files.push_back(narrow(path));
    items.push_back({{"path", files.back()}, {"id", "step-" + std::to_string(i)}, {"sync_s", 0.01}});
  }
  json markers = json::array();
  for (int i = 0; i < kMarkers; ++i) markers.push_back({{"position", 1.0 + 0.5 * i}});
  const std::wstring project = dir + L"\\walk.json";
  std::ofstream(std::filesystem::path(project)) << json({{"markers", markers}}).dump();

  auto read = tavrel::place::read_send_payload(
      {{"items", items}, {"options", {{"at", "markers"}, {"family", "steps"}, {"choose", "random"}, {"no_repeat", 2}, {"seed", 3}}}});
  if (!read) {
    std::printf("spot: %s\n", read.error().c_str());
    return;
  }
  const tavrel::place::SendRequest& request = *read;
  std::vector<tavrel::place::CopiedItem> copied;
  for (std::size_t i = 0; i < files.size(); ++i) copied.push_back({i, files[i]});
  std::vector<std::size_t> picks;
  for (int k = 0; k < kMarkers; ++k) picks.push_back(static_cast<std::size_t>(k % kFamily));

  std::vector<double> ours, floor;
  for (int round = 0; round < 7; ++round) {
    host.model().open_project_file(narrow(project));
    auto t = Clock::now();
    const auto result = tavrel::ops::place_sounds(request, copied, {});
    ours.push_back(ms_since(t));
    if (result.placed != kMarkers) std::printf("spot: placed %llu\n", static_cast<unsigned long long>(result.placed));
    tavrel::peaks::discard_pending_peaks();
    host.model().open_project_file(narrow(project));
    t = Clock::now();
    bare_spot(files, picks);
    floor.push_back(ms_since(t));
  }
  std::printf("spot: a family of %d on %d markers, %.4f ms per event (bare calls %.4f ms)\n", kFamily, kMarkers,
              median(ours) / kMarkers, median(floor) / kMarkers);
  report("spot: main-thread time per event, 8 sounds on 1,000 markers", median(ours) / kMarkers,
         median(floor) / kMarkers, "the bare host calls", 1.5);
}

void bench_loudness(reaper_sim::Host& host, const std::wstring& dir) {
  constexpr int kTakes = 24;
  const tavrel::api::HostApi& h = tavrel::api::host();
  const std::wstring path = dir + L"\\impact.wav";
  tavrel::wav::Spec spec;
  tavrel::wav::write_wav(std::filesystem::path(path), spec, 48000 * 30, tavrel::wav::sine(1000, 0.3, 48000));
  host.model().open_project_file(narrow(dir + L"\\walk.json"));
  h.InsertTrackAtIndex(0, true);
  MediaTrack* track = h.GetTrack(nullptr, 0);
  std::vector<std::pair<MediaItem*, MediaItem_Take*>> takes;
  for (int i = 0; i < kTakes; ++i) {
    MediaItem* item = h.AddMediaItemToTrack(track);
    MediaItem_Take* take = h.AddTakeToMediaItem(item);
    PCM_source* placeholder = h.GetMediaItemTake_Source(take);
    h.SetMediaItemTake_Source(take, h.PCM_Source_CreateFromFile(narrow(path).c_str()));
    h.PCM_Source_Destroy(placeholder);
    h.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", i * 1.0);  // a part of its own
    h.SetMediaItemInfo_Value(item, "D_LENGTH", 1.5);
    takes.emplace_back(item, take);
  }
  const tavrel::place::Loudness spec_lufs{tavrel::place::LoudnessMeasure::LufsI, -23.0, false};
  std::vector<double> ours, floor;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> warnings;
    auto t = Clock::now();
    tavrel::place::LoudnessStep step(warnings);  // a fresh step: nothing measured yet
    for (const auto& [item, take] : takes) step.meet_target(item, take, spec_lufs, 0, "impact.wav");
    ours.push_back(ms_since(t));
    t = Clock::now();
    for (int i = 0; i < kTakes; ++i) {
      tavrel::api::optional_host().CalculateNormalization(h.GetMediaItemTake_Source(takes[i].second), 0, -23.0, i * 1.0,
                                                          i * 1.0 + 1.5);
    }
    floor.push_back(ms_since(t));
  }
  report("loudness: 24 parts measured and set", median(ours), median(floor), "CalculateNormalization alone", 1.1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring only = argc >= 3 && std::wstring(argv[1]) == L"--only" ? argv[2] : L"";
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  const std::wstring dir = std::wstring(base) + L"tavrel-spot-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  SetEnvironmentVariableW(L"TAVREL_REAPER_SOCK",
                          (L"\\\\.\\pipe\\tavrel-spot-bench-" + std::to_wstring(GetCurrentProcessId())).c_str());
  reaper_sim::Options options;
  options.automatic_timers = false;
  options.model.media_dir = narrow(dir + L"\\media");
  reaper_sim::Host host(options);
  if (host.load(&tavrel::plugin::plugin_entry, GetModuleHandleW(nullptr)) != 1) {
    std::fprintf(stderr, "spot_bench: the extension did not load\n");
    return 1;
  }
  if (only.empty() || only == L"spot") bench_spot(host, dir);
  if (only.empty() || only == L"loudness") bench_loudness(host, dir);
  host.unload();
  std::filesystem::remove_all(std::filesystem::path(dir));
  return 0;
}
