#include "peaks/peaks.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "api/host_api.h"
#include "api/host_text.h"
#include "support/clock.h"
#include "support/log.h"

namespace tavrel::peaks {
namespace {

struct PeakJob {
  std::string file;
  support::Instant started;
  std::chrono::nanoseconds longest_slice{0};
  ReaProject* project = nullptr;
  MediaItem_Take* take = nullptr;
  PCM_source* source = nullptr;
  unsigned steps = 0;
  bool built = false;  // every mode-1 step done; finishing is left
};

// A file whose job was cancelled (its take undone or deleted). Other takes may still play
// the file, or come back with a redo, and would never get peaks: a later tick that finds one
// builds them again.
struct Stopped {
  std::string file;
  ReaProject* project = nullptr;
  std::optional<int> looked_at;  // the project's state count when it was last searched
  support::Instant looked_at_time{};
};

// Only the main thread adds to the list or advances it; the lock exists because unload takes
// it, and it is never held while REAPER is called. Never destroyed (unload may come late).
struct Pending {
  std::mutex mutex;
  std::vector<PeakJob> jobs;
  std::vector<Stopped> stopped;
};
Pending& pending() {
  static auto* const record = new Pending;
  return *record;
}

// Cancelled files remembered at most; the oldest are forgotten first.
constexpr std::size_t kMaxStopped = 64;
// Without GetProjectStateChangeCount a project is searched at most this often.
constexpr std::chrono::seconds kSearchEvery{1};

long long whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool take_still_there(const PeakJob& job) {
  const api::HostApi& host = api::host();
  return host.ValidatePtr2(nullptr, job.project, "ReaProject*") &&
         host.ValidatePtr2(job.project, job.take, "MediaItem_Take*") &&
         host.GetMediaItemTake_Source(job.take) == job.source;
}

// Advances one job until it finishes or the tick's deadline passes; true when it finished.
// Finishing (mode 2) writes the whole peak file, the longest step there is: it only starts a
// tick's building (stepped: a step ran in this tick already), so that it never comes on top of
// a slice that spent most of the tick. The job that waits for it stays first in line.
bool advance(PeakJob& job, support::Instant deadline, bool& stepped) {
  const auto build = api::optional_host().PCM_Source_BuildPeaks;
  const support::Instant slice_start = support::monotonic_now();
  for (;;) {
    if (support::monotonic_now() >= deadline || (job.built && stepped)) {
      job.longest_slice = std::max(job.longest_slice, support::monotonic_now() - slice_start);
      return false;
    }
    stepped = true;
    if (job.built) break;
    ++job.steps;
    if (build(job.source, 1) == 0) job.built = true;
  }
  build(job.source, 2);
  const support::Instant now = support::monotonic_now();
  job.longest_slice = std::max(job.longest_slice, now - slice_start);
  support::log_fmt("ピーク: 作り終えた {} ({} ms、mode 1 を {} 回、タイマ 1 回の最長 {} ms)", job.file,
                   whole_ms(now - job.started), job.steps, whole_ms(job.longest_slice));
  return true;
}

// The first take of the project, in item order, that plays each of these files. Every take of
// every item: an inactive take shows its waveform too.
std::map<std::string, MediaItem_Take*> takes_playing(ReaProject* project, const std::set<std::string>& files) {
  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();
  const bool all_takes = optional.CountTakes != nullptr && optional.GetTake != nullptr;
  std::map<std::string, MediaItem_Take*> found;
  const int items = host.CountMediaItems(project);
  for (int i = 0; i < items && found.size() < files.size(); ++i) {
    MediaItem* item = host.GetMediaItem(project, i);
    if (item == nullptr) continue;
    const int takes = all_takes ? optional.CountTakes(item) : 1;
    for (int t = 0; t < takes; ++t) {
      MediaItem_Take* take = all_takes ? optional.GetTake(item, t) : host.GetActiveTake(item);
      PCM_source* source = take != nullptr ? host.GetMediaItemTake_Source(take) : nullptr;
      if (source == nullptr) continue;
      std::string file = api::source_file_name(source);
      if (files.contains(file)) found.try_emplace(std::move(file), take);
    }
  }
  return found;
}

// Looks again for a take of each stopped file whose project changed since the last look (one
// pass over each such project). A take found is built again, unless REAPER has the peaks by
// now; the files without a take stay remembered for a redo.
void restart_stopped(std::vector<Stopped>& stopped, std::vector<PeakJob>& jobs) {
  const api::HostApi& host = api::host();
  const auto build = api::optional_host().PCM_Source_BuildPeaks;
  const auto state_count = api::optional_host().GetProjectStateChangeCount;
  const support::Instant now = support::monotonic_now();
  std::erase_if(stopped, [&](const Stopped& s) {
    return !host.ValidatePtr2(nullptr, s.project, "ReaProject*") ||  // its tab was closed
           std::ranges::any_of(jobs, [&](const PeakJob& j) { return j.file == s.file; });
  });
  std::map<ReaProject*, std::set<std::string>> to_search;
  for (Stopped& s : stopped) {
    const std::optional<int> count = state_count != nullptr ? std::optional(state_count(s.project)) : std::nullopt;
    if (s.looked_at && (count ? *count == *s.looked_at : now - s.looked_at_time < kSearchEvery)) continue;
    s.looked_at = count.value_or(0);
    s.looked_at_time = now;
    to_search[s.project].insert(s.file);
  }
  for (const auto& [project, files] : to_search) {
    for (const auto& [file, take] : takes_playing(project, files)) {
      std::erase_if(stopped, [&](const Stopped& s) { return s.project == project && s.file == file; });
      PCM_source* source = host.GetMediaItemTake_Source(take);
      if (build(source, 0) == 0) continue;  // REAPER has them by now
      support::log_fmt("ピーク: 止めたファイルを使うテイクがあるので、作り直す: {}", file);
      jobs.push_back(PeakJob{file, support::monotonic_now(), std::chrono::nanoseconds{0}, project, take, source, 0});
    }
  }
}

}  // namespace

void start_peaks(const std::vector<MediaItem_Take*>& takes) {
  if (takes.empty()) return;
  const auto build = api::optional_host().PCM_Source_BuildPeaks;
  if (build == nullptr) {
    support::log_line(
        "ピーク: REAPER に PCM_Source_BuildPeaks が無いので、置いた音のピークを作らない (波形は REAPER "
        "が作るまで出ない)");
    return;
  }
  const api::HostApi& host = api::host();
  ReaProject* const project = host.EnumProjects(-1, nullptr, 0);

  struct Candidate {
    MediaItem_Take* take;
    PCM_source* source;
    std::string file;
  };
  std::vector<Candidate> found;
  for (MediaItem_Take* take : takes) {
    if (take == nullptr || !host.ValidatePtr2(project, take, "MediaItem_Take*")) continue;
    PCM_source* source = host.GetMediaItemTake_Source(take);
    if (source == nullptr) continue;
    found.push_back({take, source, api::source_file_name(source)});
  }

  std::vector<std::string> busy;
  {
    Pending& p = pending();
    const std::lock_guard lock(p.mutex);
    for (const PeakJob& job : p.jobs) busy.push_back(job.file);
  }

  // One job per file, whichever take asks for it first.
  std::vector<PeakJob> created;
  std::size_t already = 0;
  std::chrono::nanoseconds longest_begin{0};
  for (const Candidate& c : found) {
    if (c.file.empty() || std::ranges::find(busy, c.file) != busy.end()) continue;
    busy.push_back(c.file);
    const support::Instant before = support::monotonic_now();
    const int begun = build(c.source, 0);
    const support::Instant now = support::monotonic_now();
    longest_begin = std::max(longest_begin, now - before);
    if (begun == 0) {
      ++already;  // REAPER has peaks for it already
      continue;
    }
    created.push_back(PeakJob{c.file, now, std::chrono::nanoseconds{0}, project, c.take, c.source, 0});
  }
  if (!created.empty() || already > 0) {
    support::log_fmt("ピーク: 置いた音 {} 件のうち、作り始めた {} 件・既にある {} 件 (始める 1 件の最長 {} ms)",
                     takes.size(), created.size(), already, whole_ms(longest_begin));
  }
  Pending& p = pending();
  const std::lock_guard lock(p.mutex);
  std::ranges::move(created, std::back_inserter(p.jobs));
}

void advance_peaks(support::Instant deadline) {
  std::vector<PeakJob> jobs;
  std::vector<Stopped> stopped;
  {
    Pending& p = pending();
    const std::lock_guard lock(p.mutex);
    jobs.swap(p.jobs);
    stopped.swap(p.stopped);
  }
  if (jobs.empty() && stopped.empty()) return;
  if (!api::host_available() || api::optional_host().PCM_Source_BuildPeaks == nullptr) return;

  std::vector<PeakJob> retained;
  bool any_finished = false;
  bool stepped = false;
  for (PeakJob& job : jobs) {
    if (!take_still_there(job)) {
      support::log_fmt("ピーク: 作る途中でアイテムが無くなった・ソースが変わったので止めた (Undo 等): {}", job.file);
      std::erase_if(stopped, [&](const Stopped& s) { return s.file == job.file && s.project == job.project; });
      stopped.push_back(Stopped{job.file, job.project, std::nullopt, {}});
      continue;
    }
    if (advance(job, deadline, stepped)) {
      any_finished = true;
    } else {
      retained.push_back(std::move(job));
    }
  }
  if (any_finished) api::host().UpdateArrange();
  if (stopped.size() > kMaxStopped) stopped.erase(stopped.begin(), stopped.end() - kMaxStopped);
  restart_stopped(stopped, retained);

  Pending& p = pending();
  const std::lock_guard lock(p.mutex);
  // Ours first, then whatever was started meanwhile.
  std::ranges::move(p.jobs, std::back_inserter(retained));
  p.jobs = std::move(retained);
  std::ranges::move(p.stopped, std::back_inserter(stopped));
  p.stopped = std::move(stopped);
}

std::size_t discard_pending_peaks() {
  std::vector<PeakJob> dropped;
  {
    Pending& p = pending();
    const std::lock_guard lock(p.mutex);
    dropped.swap(p.jobs);
    p.stopped.clear();
  }
  return dropped.size();
}

std::size_t pending_peaks() {
  Pending& p = pending();
  const std::lock_guard lock(p.mutex);
  return p.jobs.size();
}

}  // namespace tavrel::peaks
