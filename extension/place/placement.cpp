#include "place/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "api/host_api.h"
#include "api/host_text.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "peaks/peaks.h"
#include "place/item.h"
#include "place/layout.h"
#include "protocol/answer.h"
#include "protocol/dispatch.h"
#include "replace/replacement.h"
#include "support/log.h"
#include "support/log_format.h"

namespace tavrel::place {
namespace {

using protocol::error_answer;
using protocol::ErrorCode;

constexpr std::string_view kDropLeft = "the drop was left as REAPER inserted it ({})";

std::string for_log(std::string_view outside) { return support::outside_text(outside); }

// Appends a track at the end of the project; false when the count did not grow.
bool append_track() {
  const api::HostApi& host = api::host();
  const int before = host.CountTracks(nullptr);
  host.InsertTrackAtIndex(before, true);
  return host.CountTracks(nullptr) > before;
}

std::vector<PreparedSound> prepare(const SendRequest& request, const std::vector<CopiedItem>& copied,
                                   SendResult& result) {
  const api::HostApi& host = api::host();
  std::vector<PreparedSound> prepared;
  prepared.reserve(copied.size());
  for (const CopiedItem& c : copied) {
    const SendItem& item = request.items[c.index];
    PCM_source* source = host.PCM_Source_CreateFromFile(c.open_path.c_str());
    if (source == nullptr) {
      result.failed.push_back({item.path, "cannot open the file"});
      continue;
    }
    bool in_quarter_notes = false;
    const double length = host.GetMediaSourceLength(source, &in_quarter_notes);
    // A beat-based source (MIDI imported into the project) is measured in quarter notes.
    if (in_quarter_notes || !(std::isfinite(length) && length > 0)) {
      host.PCM_Source_Destroy(source);
      result.failed.push_back({item.path, "cannot read the file"});
      continue;
    }
    const double start = item.start_s ? std::clamp(*item.start_s, 0.0, length) : 0.0;
    const double end = item.end_s ? std::min(*item.end_s, length) : length;
    if (!(start < end)) {
      host.PCM_Source_Destroy(source);
      result.failed.push_back({item.path, "empty range"});
      continue;
    }
    prepared.emplace_back(item, c.open_path, source, start, end);
  }
  return prepared;
}

void place_in_step(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result,
                   std::vector<MediaItem_Take*>& created) {
  const api::HostApi& host = api::host();
  host.SelectAllMediaItems(nullptr, false);

  MediaTrack* target = host.GetSelectedTrack(nullptr, 0);
  if (target == nullptr) {
    const int index = host.CountTracks(nullptr);
    host.InsertTrackAtIndex(index, true);
    target = host.GetTrack(nullptr, index);
  }
  const int target_index = api::track_index(target);

  std::vector<LayoutInput> inputs;
  inputs.reserve(prepared.size());
  for (const PreparedSound& sound : prepared) {
    inputs.push_back({pieces_for(sound.start(), sound.end(), sound.item().segments, sound.item().path, result.warnings),
                      sound.item().rate});
  }
  const LayoutResult layout = lay_out(inputs, host.GetCursorPosition(), layout_settings(request.options));

  // Lane n is the n-th track below the target; missing ones are appended at the end, and
  // appending stops when the count no longer grows.
  int lanes = 0;
  for (const Placement& p : layout.placements) lanes = std::max(lanes, p.lane);
  std::vector<MediaTrack*> lane_tracks(static_cast<std::size_t>(lanes) + 1, nullptr);
  lane_tracks[0] = target;
  for (int lane = 1; lane <= lanes; ++lane) {
    const int wanted = target_index + lane;
    while (host.CountTracks(nullptr) <= wanted && append_track()) {
    }
    lane_tracks[static_cast<std::size_t>(lane)] = host.GetTrack(nullptr, wanted);
  }

  for (const Placement& p : layout.placements) {
    MediaTrack* track = lane_tracks[static_cast<std::size_t>(p.lane)];
    create_item(prepared[p.sound], track != nullptr ? track : target, p, result, created);
  }

  if (layout.any && request.options.advance_cursor && !created.empty()) host.SetEditCurPos(layout.end, true, false);
}

void place(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result) {
  std::vector<MediaItem_Take*> created;
  {
    const SendUndoStep step;
    place_in_step(request, prepared, result, created);
  }
  peaks::start_peaks(created);
}

std::string busy_or_host_error(core::ReplyKind kind, std::string_view failure) {
  return protocol::reply_error_answer(kind, failure);
}

}  // namespace

SendResult place_sounds(const SendRequest& request, const std::vector<CopiedItem>& copied, SendResult result) {
  // Declared first, so that every source no take took is released when this returns.
  std::vector<PreparedSound> prepared = prepare(request, copied, result);
  if (request.options.replace_drop) {
    result.replaced = false;
    const bool all_prepared =
        request.failed.empty() && copied.size() == request.items.size() && prepared.size() == copied.size();
    replace::replace_reaper_drop(request, prepared, all_prepared, result);
    return result;
  }
  if (!prepared.empty()) place(request, prepared, result);
  return result;
}

std::string run_send(const nlohmann::json& payload, std::vector<ReadItem>* items) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  auto read = read_send_payload(payload, items);
  if (!read) return error_answer(ErrorCode::BadRequest, read.error());
  // Shared read-only with the main-thread jobs; it lives until the last of them lets it go.
  const auto request = std::make_shared<const SendRequest>(std::move(*read));
  const SendOptions& options = request->options;
  const std::string ticket = for_log(request->ticket);

  auto folder = core::run_on_main<std::expected<std::string, std::string>>(
      [copy_dir = options.copy_dir] { return copy::resolve_copy_folder(copy_dir); }, core::HostCheck::InFrame,
      core::JobClass::ProjectFolder);
  if (folder.kind != core::ReplyKind::Done) return busy_or_host_error(folder.kind, folder.failure);

  SendResult result;
  result.failed = request->failed;
  if (!*folder.value) {
    for (const SendItem& item : request->items) {
      result.failed.push_back({item.path, "copy failed: " + folder.value->error()});
    }
    if (options.replace_drop) {
      result.warnings.push_back(fmt::format(fmt::runtime(kDropLeft), "the copy folder could not be decided"));
      result.replaced = false;
    }
    return send_answer(result);
  }
  const std::string copy_folder = **folder.value;

  if (const auto library = copy::find_library_folder(copy_folder, options.forbidden_dirs)) {
    support::log_fmt("send {}: コピー先 {} は {} の配下なので断る", ticket, for_log(copy_folder), for_log(*library));
    return error_answer(ErrorCode::ForbiddenDestination,
                        fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied "
                                    "or placed",
                                    copy_folder, *library));
  }

  // Copies on this thread, so that a long copy never blocks REAPER. Each copy is claimed until
  // this send has answered, whatever ends it: by then its placement has ended or never will start.
  copy::CopyCache cache;
  copy::Claims claims;
  std::vector<CopiedItem> copied;
  for (std::size_t i = 0; i < request->items.size(); ++i) {
    const SendItem& item = request->items[i];
    auto outcome = copy::copy_into_folder(item.path, copy_folder, cache, &claims);
    if (!outcome) {
      result.failed.push_back({item.path, outcome.error()});
      continue;
    }
    copied.push_back({i, outcome->path});
  }

  // REAPER's own insert of the drop may still be on its way (or waiting on a question to the user).
  if (options.replace_drop) replace::wait_for_drop(*request);

  auto placed =
      core::run_on_main<SendResult>([request, copied = std::move(copied), result = std::move(result)]() mutable {
        return place_sounds(*request, copied, std::move(result));
      });
  if (placed.kind != core::ReplyKind::Done) return busy_or_host_error(placed.kind, placed.failure);
  SendResult done = std::move(*placed.value);

  if (done.reaper_copies) {
    for (std::string& file : replace::reapers_unused_copies(*request, *done.reaper_copies)) {
      done.to_delete.push_back(std::move(file));
    }
    copy::delete_unused_copies(done.reaper_copies->decided, done.to_delete, done.warnings);
  }

  support::log_fmt("send {}: placed={} failed={} warnings={} replaced={}", ticket, done.placed, done.failed.size(),
                   done.warnings.size(),
                   !done.replaced   ? "None"
                   : *done.replaced ? "Some(true)"
                                    : "Some(false)");
  for (const std::string& warning : done.warnings) support::log_fmt("send {}: warning: {}", ticket, for_log(warning));
  return send_answer(done);
}

}  // namespace tavrel::place
