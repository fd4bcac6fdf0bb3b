// "relink": takes of the current project whose file went missing get their library sound
// again, copied into the project as a send copies it, in one undo step "Tavrel: relink".
#include <fmt/format.h>

#include <map>
#include <set>

#include "api/host_api.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "ops/send.h"
#include "ops/sound_ops.h"
#include "peaks/peaks.h"
#include "place/item.h"
#include "protocol/answer.h"
#include "protocol/send_model.h"
#include "support/files.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/win_path.h"
#include "support/win_text.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

using protocol::error_answer;
using protocol::ErrorCode;

constexpr std::string_view kUndoName = "Tavrel: relink";

struct Left {
  std::string id;
  std::string reason;
};

struct Scan {
  ReaProject* project = nullptr;
  std::vector<usage::IdTake> takes;
  std::expected<std::string, std::string> folder;
};

struct Change {
  usage::IdTake take;
  std::string path;  // the copy the take is to play
};

struct Changed {
  std::size_t relinked = 0;
  std::vector<Left> left;
  std::vector<std::string> played;  // the copies the relinked takes play
};

// Main thread: the file is checked once more here, so that a file that came back in the
// meantime is never replaced. Every change answers its pair: relinked, left with a reason, or,
// when every take of the id found its file again, "no take of this id is missing its file".
Changed relink_takes(ReaProject* project, const std::vector<Change>& changes) {
  const api::HostApi& host = api::host();
  Changed out;
  if (host.EnumProjects(-1, nullptr, 0) != project) {
    for (const Change& change : changes) out.left.push_back({change.take.id, "the current project changed"});
    return out;
  }
  std::vector<MediaItem_Take*> relinked;
  std::set<std::string, std::less<>> answered;  // ids relinked or left
  std::vector<std::string> came_back;
  {
    // Opened by the first take that changes: no step when none does.
    place::SendUndoStep step(kUndoName, false);
    for (const Change& change : changes) {
      const usage::IdTake& seen = change.take;
      const auto leave = [&](std::string reason) {
        out.left.push_back({seen.id, std::move(reason)});
        answered.insert(seen.id);
      };
      if (!host.ValidatePtr2(project, seen.take, "MediaItem_Take*") ||
          usage::take_file(seen.take).file != seen.file.file) {
        leave("the take changed");
        continue;
      }
      // A file that came back is left alone, unless it is the copy just made under the same name.
      if (!support::file_missing(support::widen(seen.file.file)) &&
          !copy::same_file_for_comparison(seen.file.file, change.path)) {
        came_back.push_back(seen.id);
        continue;
      }
      PCM_source* source = host.PCM_Source_CreateFromFile(change.path.c_str());
      bool quarter_notes = false;
      if (source != nullptr) host.GetMediaSourceLength(source, &quarter_notes);
      if (source == nullptr || quarter_notes) {
        if (source != nullptr) host.PCM_Source_Destroy(source);
        leave("cannot read the file");
        continue;
      }
      // Setting a source does not destroy the one the take had.
      PCM_source* previous = host.GetMediaItemTake_Source(seen.take);
      if (!host.SetMediaItemTake_Source(seen.take, source)) {
        host.PCM_Source_Destroy(source);
        leave("REAPER could not give the take its source");
        continue;
      }
      step.changed();
      if (previous != nullptr && previous != source) host.PCM_Source_Destroy(previous);
      if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(seen.item);
      relinked.push_back(seen.take);
      out.played.push_back(change.path);
      answered.insert(seen.id);
    }
  }
  for (const std::string& id : came_back) {
    if (answered.insert(id).second) out.left.push_back({id, "no take of this id is missing its file"});
  }
  out.relinked = relinked.size();
  peaks::start_peaks(relinked);
  return out;
}

std::string relink_answer(std::size_t relinked, const std::vector<Left>& left) {
  nlohmann::json entries = nlohmann::json::array();
  for (const Left& l : left) entries.push_back({{"id", l.id}, {"reason", l.reason}});
  return protocol::write_answer({{"ok", true}, {"result", {{"left", std::move(entries)}, {"relinked", relinked}}}});
}

}  // namespace

std::string run_relink(const protocol::RelinkRequest& request) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  const place::SendOptions options = place::read_options(request.options ? &*request.options : nullptr);
  if (auto refused = place::refused_folders(options)) return error_answer(ErrorCode::BadRequest, *refused);

  // The first pair of an id counts; its path is checked as a send checks one.
  std::vector<Left> left;
  std::map<std::string, std::string, std::less<>> paths;
  std::set<std::string, std::less<>> seen;
  for (const protocol::RelinkPair& pair : request.pairs) {
    if (!seen.insert(pair.id).second) {
      left.push_back({pair.id, "the id came more than once; its first pair was used"});
      continue;
    }
    auto read = place::read_item(nlohmann::json{{"path", pair.path}});
    if (!read) {
      left.push_back({pair.id, read.error().reason});
      continue;
    }
    // Relative to what REAPER's working folder happens to be would be no sound anyone chose.
    if (!support::is_absolute_windows_path(read->path())) {
      left.push_back({pair.id, "the path is not absolute"});
      continue;
    }
    paths.emplace(pair.id, read->path());
  }
  if (paths.empty()) return relink_answer(0, left);
  std::set<std::string, std::less<>> ids;
  for (const auto& [id, path] : paths) ids.insert(id);

  auto scanned = core::run_on_main<Scan>([&ids, copy_dir = options.copy_dir] {
    return Scan{api::host().EnumProjects(-1, nullptr, 0), usage::takes_with_ids(nullptr, ids),
                copy::resolve_copy_folder(copy_dir)};
  });
  if (scanned.kind != core::ReplyKind::Done) return reply_error_answer(scanned.kind, scanned.failure);
  Scan& scan = *scanned.value;

  // Which takes lost their file, by id (looked at here: a slow disk must not hold REAPER up).
  std::map<std::string, std::vector<usage::IdTake>, std::less<>> missing;
  std::set<std::string, std::less<>> found;
  std::set<std::string, std::less<>> wrapped;
  for (usage::IdTake& take : scan.takes) {
    found.insert(take.id);
    if (take.file.file.empty() || !support::file_missing(support::widen(take.file.file))) continue;
    if (take.file.wrapped) {
      wrapped.insert(take.id);
      continue;
    }
    missing[take.id].push_back(std::move(take));
  }
  for (const auto& [id, path] : paths) {
    if (!found.contains(id)) {
      left.push_back({id, "not in the project"});
    } else if (wrapped.contains(id)) {
      left.push_back({id, "a take plays only a section of its file; relink it in REAPER"});
    } else if (!missing.contains(id)) {
      left.push_back({id, "no take of this id is missing its file"});
    }
  }
  if (missing.empty()) return relink_answer(0, left);

  if (!scan.folder) {
    for (const auto& [id, takes] : missing) left.push_back({id, "copy failed: " + scan.folder.error()});
    return relink_answer(0, left);
  }
  const std::string& folder = *scan.folder;
  if (const auto library = copy::find_library_folder(folder, options.forbidden_dirs)) {
    support::log_fmt("relink: コピー先 {} は {} の配下なので断る", support::outside_text(folder),
                     support::outside_text(*library));
    return error_answer(ErrorCode::ForbiddenDestination,
                        fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied "
                                    "or relinked",
                                    folder, *library));
  }

  // Each copy stays claimed until the takes play it, so that no deletion takes it meanwhile.
  copy::CopyCache cache;
  copy::Claims claims;
  std::vector<Change> changes;
  for (auto& [id, takes] : missing) {
    auto copied = copy::copy_into_folder(paths.find(id)->second, folder, cache, &claims);
    if (!copied) {
      left.push_back({id, copied.error()});
      continue;
    }
    for (usage::IdTake& take : takes) changes.push_back({std::move(take), copied->path});
  }
  if (changes.empty()) return relink_answer(0, left);

  auto changed = core::run_on_main<Changed>(
      [project = scan.project, &changes] { return relink_takes(project, changes); });
  if (changed.kind != core::ReplyKind::Done) return reply_error_answer(changed.kind, changed.failure);
  remember_placed(cache, changed.value->played);
  for (Left& l : changed.value->left) left.push_back(std::move(l));
  support::log_fmt("relink: {} 件を付け直した、{} 件は残した", changed.value->relinked, left.size());
  return relink_answer(changed.value->relinked, left);
}

}  // namespace tavrel::ops
