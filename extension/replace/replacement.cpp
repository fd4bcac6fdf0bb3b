#include "replace/replacement.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <set>

#include "api/host_api.h"
#include "api/host_text.h"
#include "copy/copies.h"
#include "copy/path_compare.h"
#include "core/main_queue.h"
#include "peaks/peaks.h"
#include "place/layout.h"
#include "place/library_placement.h"
#include "replace/drop_points.h"
#include "replace/drop_registry.h"
#include "replace/project_scan.h"
#include "support/clock.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/win_path.h"
#include "support/win_text.h"

namespace tavrel::replace {
namespace {

using namespace std::chrono_literals;
using place::SendRequest;
using place::SendResult;

constexpr auto kQuietWait = 3s;     // without a dialog, REAPER's insert lands well within this
constexpr auto kDialogWait = 120s;  // a user answering REAPER's question
constexpr auto kPollEvery = 100ms;

enum WaitAnswer : int { kStop = 0, kNotYet = 1, kDialogOpen = 2 };

std::optional<std::int64_t> real_creation_time(const std::wstring& path) {
  const support::UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  FILETIME created{};
  if (!GetFileTime(file.get(), &created, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::int64_t>((std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
}

std::atomic<seams::CreationTimeFn> g_creation_time{&real_creation_time};

std::size_t count_new_items(const std::set<std::string>& before) {
  std::size_t n = 0;
  for (const ProjectItem& item : items_with_guids()) n += before.contains(item.guid) ? 0 : 1;
  return n;
}

// Main thread: whether the drop has landed, and if not, whether REAPER shows a dialog.
int wait_job(const std::string& arm, std::size_t files) {
  if (missing_drop_functions()) return kStop;
  bool landed = true;
  const bool found = find_arm(arm, [&](const ArmRecord& record) {
    const std::size_t new_items = count_new_items(record.items_before);
    const std::optional<std::string> description = undo_description();
    ReaProject* project = api::host().EnumProjects(-1, nullptr, 0);
    const int state_count = api::optional_host().GetProjectStateChangeCount(nullptr);
    landed = files == 0 || project != record.project ||
             (new_items >= files && (state_count != record.state_count || description != record.undo_description));
  });
  if (!found || landed) return kStop;
  // A modal dialog (REAPER asking about the dropped files) disables the main window.
  const auto main_window = api::optional_host().GetMainHwnd;
  HWND window = main_window != nullptr ? main_window() : nullptr;
  if (window == nullptr) return kNotYet;
  return IsWindowEnabled(window) ? kNotYet : kDialogOpen;
}

std::string dropped_left(std::string_view reason) {
  return fmt::format("the drop was left as REAPER inserted it ({})", reason);
}

bool append_track() {
  const api::HostApi& host = api::host();
  const int before = host.CountTracks(nullptr);
  host.InsertTrackAtIndex(before, true);
  return host.CountTracks(nullptr) > before;
}

// The checks before anything is undone: the number of new items, or the reason of the first
// check that fails.
std::expected<std::size_t, std::string> check_drop(const SendRequest& request, const ArmRecord& arm,
                                                   bool all_prepared) {
  if (auto missing = missing_drop_functions()) return std::unexpected(std::move(*missing));
  if (!all_prepared) return std::unexpected("not every sound could be prepared (see failed)");
  const std::size_t new_items = count_new_items(arm.items_before);
  const std::size_t files = request.options.replace_drop->files.size();
  const std::optional<std::string> description = undo_description();
  ReaProject* project = api::host().EnumProjects(-1, nullptr, 0);
  const int state_count = api::optional_host().GetProjectStateChangeCount(nullptr);
  const auto failed = [](std::string reason) { return std::unexpected(std::move(reason)); };
  if (files != request.items.size()) {
    return failed(fmt::format("the drop names {} files for {} sounds", files, request.items.size()));
  }
  if (project != arm.project) return failed("the project was switched after the drag started");
  if (new_items == 0) return failed("REAPER did not insert any item");
  if (new_items != files) return failed(fmt::format("REAPER inserted {} items for {} files", new_items, files));
  if (!description) return failed("REAPER left no undo step for the drop");
  if (*description == place::kUndoName || *description == place::kNewTakeUndoName ||
      *description == place::kReplaceSourceUndoName) {
    return failed("the last undo step is a Tavrel send, not REAPER's drop");
  }
  if (arm.undo_description && state_count == arm.state_count && description == arm.undo_description) {
    return failed("no new undo step since the drag started");
  }
  return new_items;
}

std::vector<DroppedItem> dropped_items(const ArmRecord& arm) {
  const api::HostApi& host = api::host();
  std::vector<DroppedItem> out;
  for (const ProjectItem& item : items_with_guids()) {
    if (arm.items_before.contains(item.guid)) continue;
    MediaItem_Take* take = host.GetActiveTake(item.item);
    out.push_back({take != nullptr ? take_source_file(take) : std::string(),
                   host.GetMediaItemInfo_Value(item.item, "D_POSITION"),
                   api::track_index(host.GetMediaItem_Track(item.item))});
  }
  return out;
}

bool restores_armed_items(const ArmRecord& arm) {
  const std::vector<ProjectItem> items = items_with_guids();
  if (items.size() != arm.items_before.size()) return false;
  return std::ranges::all_of(items, [&](const ProjectItem& item) { return arm.items_before.contains(item.guid); });
}

void place_at_drop_points(const SendRequest& request, std::vector<place::PreparedSound>& prepared,
                          const std::vector<DroppedItem>& points, const std::vector<std::size_t>& assignment,
                          SendResult& result) {
  const api::HostApi& host = api::host();
  place::LayoutSettings settings = place::layout_settings(request.options);
  settings.gap_s = 0;
  settings.stack_vertical = false;
  std::vector<MediaItem_Take*> created;
  {
    const place::SendUndoStep step;
    host.SelectAllMediaItems(nullptr, false);
    place::LibraryLabels labels(request, result);
    const std::size_t count = std::min(prepared.size(), assignment.size());
    for (std::size_t i = 0; i < count; ++i) {
      const DroppedItem& point = points[assignment[i]];
      // The tracks REAPER made for the drop went with its undo; they come back at the end.
      while (host.CountTracks(nullptr) <= point.track && append_track()) {
      }
      MediaTrack* track = host.GetTrack(nullptr, point.track);
      place::PreparedSound& sound = prepared[i];
      const std::vector<place::LayoutInput> input = {
          {place::pieces_for(sound.start(), sound.end(), sound.item().segments, sound.item().path(), result.warnings),
           sound.item().rate}};
      const place::LayoutResult layout = place::lay_out(input, point.position, settings);
      for (std::size_t k = 0; k < layout.placements.size(); ++k) {
        const place::Placement& p = layout.placements[k];
        MediaItem* item = place::create_item(sound, track, p, result, created);
        if (item != nullptr && labels.active()) labels.label_placement(item, created.back(), sound, p, k + 1);
      }
    }
    labels.finish();
    // The edit cursor stays: the user dropped where they wanted, not at the cursor.
  }
  peaks::start_peaks(created);
}

// What the checks of REAPER's copies need from REAPER, read right after the new placement.
std::optional<place::ReaperCopies> reapers_copies(const ArmRecord& arm, const std::vector<DroppedItem>& dropped) {
  place::ReaperCopies copies;
  copies.media_folder = api::project_media_path();
  for (const DroppedItem& d : dropped) {
    if (!d.source.empty()) copies.candidates.push_back(d.source);
  }
  std::ranges::sort(copies.candidates);
  copies.candidates.erase(std::unique(copies.candidates.begin(), copies.candidates.end()), copies.candidates.end());
  if (copies.candidates.empty()) return std::nullopt;
  if (!can_list_takes()) {
    support::log_line("置き直し: CountTakes / GetTake が無いので、REAPER の取り込みのコピーは消さない");
    return std::nullopt;
  }
  DeletionScan scan = scan_for_deletion(copies.candidates);
  copies.decided = scan.decided;
  copies.files_of_takes = std::move(scan.take_files);
  copies.armed_at_wall = arm.armed_at_wall;
  return copies;
}

}  // namespace

namespace seams {
void set_creation_time(CreationTimeFn fn) { g_creation_time.store(fn != nullptr ? fn : &real_creation_time); }
}  // namespace seams

void wait_for_drop(const SendRequest& request) {
  const std::string arm = request.options.replace_drop->arm;
  const std::size_t files = request.options.replace_drop->files.size();
  const support::Instant start = support::monotonic_now();
  support::Instant last_dialog = start;
  bool dialog_logged = false;
  for (;;) {
    // It must run while REAPER asks its question: that is what it looks for.
    const auto reply = core::run_on_main<int>([&arm, files] { return wait_job(arm, files); },
                                              core::HostCheck::InFrame, core::JobClass::Exempt);
    if (reply.kind != core::ReplyKind::Done || *reply.value == kStop) return;
    const support::Instant now = support::monotonic_now();
    if (*reply.value == kDialogOpen) {
      if (!dialog_logged) {
        support::log_fmt("置き直し {}: REAPER の問いに利用者が答えるのを待つ", support::outside_text(request.ticket));
        dialog_logged = true;
      }
      last_dialog = now;
    } else if (now - last_dialog >= kQuietWait) {
      return;
    }
    if (now - start >= kDialogWait) return;
    support::sleep_for(kPollEvery);
  }
}

void replace_reaper_drop(const SendRequest& request, std::vector<place::PreparedSound>& prepared, bool all_prepared,
                         SendResult& result) {
  const auto left_as_is = [&](std::string_view reason) { result.warnings.push_back(dropped_left(reason)); };
  // From here on the arm is used up, whatever happens next. What it offered stays claimed by
  // this send where the send uses it.
  std::optional<ArmRecord> arm = take_arm(request.options.replace_drop->arm);
  if (!arm) return left_as_is("the drag was not armed, or its arm expired or was already used");
  arm->claims.release();

  const auto checked = check_drop(request, *arm, all_prepared);
  if (!checked) return left_as_is(checked.error());
  const std::size_t new_items = *checked;

  const std::vector<DroppedItem> points = sort_drop_points(dropped_items(*arm));
  const std::vector<std::size_t> assignment = assign_drop_points(request.options.replace_drop->files, points);

  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();
  const int tracks_with_drop = host.CountTracks(nullptr);
  if (optional.Undo_DoUndo2(nullptr) == 0) return left_as_is("REAPER could not undo its drop");
  if (!restores_armed_items(*arm)) {
    if (optional.Undo_DoRedo2(nullptr) != 0) {
      return left_as_is("undoing REAPER's drop did not give back the items from before the drag, so it was redone");
    }
    return left_as_is(
        "undoing REAPER's drop did not give back the items from before the drag, and redoing it failed; use Edit > "
        "Redo in REAPER");
  }
  support::log_fmt("置き直し: REAPER のドロップを Undo (アイテム {} 件、トラック {} → {})", new_items, arm->track_count,
                   tracks_with_drop);

  place_at_drop_points(request, prepared, points, assignment, result);
  result.replaced = true;
  result.reaper_copies = reapers_copies(*arm, points);
}

// Resolving a path asks the file system, so the checks that rule out most candidates run first
// and each path is resolved once: when REAPER made no copies, only the folders are resolved.
std::vector<copy::CopyRecord> reapers_unused_copies(const SendRequest& request, const place::ReaperCopies& copies) {
  if (!support::is_absolute_windows_path(copies.media_folder)) return {};
  FileIdentities identities;
  const copy::FileKey media = identities.of(copies.media_folder);
  std::vector<std::string> kept;
  for (const std::string& candidate : copies.candidates) {
    if (!support::is_absolute_windows_path(candidate)) continue;
    const std::optional<copy::ParentAndName> split = copy::split_last_name(candidate);
    if (split && copy::same_file(identities.of(split->parent), media)) kept.push_back(candidate);
  }
  if (kept.empty()) return {};

  std::vector<copy::FileKey> sent;
  for (const place::SendItem& item : request.items) sent.push_back(identities.of(std::string(item.path())));
  const copy::LibraryFolders libraries(request.options.forbidden_dirs);
  std::vector<copy::CopyRecord> found;
  for (const std::string& candidate : kept) {
    const copy::FileKey& key = identities.of(candidate);
    if (any_same_file(sent, key) || libraries.containing(key.path)) continue;
    const std::optional<std::uint64_t> size = copy::regular_file_size(candidate);
    if (!size) continue;
    const std::optional<std::int64_t> created = g_creation_time.load()(support::widen(candidate));
    if (!created || *created < copies.armed_at_wall) continue;
    // What is deleted must still be the file judged here.
    found.push_back({candidate, key.id, *size});
  }
  if (found.empty()) return {};
  std::vector<copy::FileKey> in_use;
  for (const std::string& file : copies.files_of_takes) {
    const copy::FileKey& key = identities.of(file);
    copy::remember_played(key);
    in_use.push_back(key);
  }
  std::erase_if(found, [&](const copy::CopyRecord& file) { return any_same_file(in_use, identities.of(file.path)); });
  return found;
}

}  // namespace tavrel::replace
