#include "ops/reroll.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "api/host_api.h"
#include "api/host_text.h"
#include "copy/claims.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "ops/send.h"
#include "peaks/peaks.h"
#include "place/item.h"
#include "place/library_placement.h"
#include "place/loudness.h"
#include "place/placement.h"
#include "place/spot.h"
#include "place/spot_picks.h"
#include "place/takes.h"
#include "protocol/answer.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/win_path.h"

namespace tavrel::ops {
namespace {

using place::PreparedSound;
using place::SendItem;
using place::SendRequest;
using place::SendResult;
using protocol::error_answer;
using protocol::ErrorCode;

// The current project's items of the family, in project order (selected ones only when asked).
std::vector<MediaItem*> family_items(const std::string& family, bool selected_only) {
  const api::HostApi& host = api::host();
  std::vector<MediaItem*> items;
  const int count = host.CountMediaItems(nullptr);
  for (int i = 0; i < count; ++i) {
    MediaItem* item = host.GetMediaItem(nullptr, i);
    if (item == nullptr || api::item_string(item, "P_EXT:tavrel_family") != family) continue;
    if (selected_only && !host.IsMediaItemSelected(item)) continue;
    items.push_back(item);
  }
  return items;
}

struct Settled {
  std::expected<std::string, std::string> folder;
  bool any = false;  // the family has items in the current project
};

// Which of the sounds the item plays now: by the take's id, else by the pick it was given.
std::optional<std::size_t> current_sound(MediaItem* item, const std::vector<PreparedSound>& sounds,
                                         const SendRequest& request) {
  if (MediaItem_Take* take = api::host().GetActiveTake(item)) {
    const std::string id = api::take_string(take, "P_EXT:tavrel_id");
    if (!id.empty()) {
      for (std::size_t s = 0; s < sounds.size(); ++s) {
        if (sounds[s].item().id() == id) return s;
      }
    }
  }
  if (const auto pick = place::pick_of(item)) {
    for (std::size_t s = 0; s < sounds.size(); ++s) {
      if (request.positions[&sounds[s].item() - request.items.data()] == *pick) return s;
    }
  }
  return std::nullopt;
}

// What the user may have changed on the take, kept across the swap unless the sound sets it.
struct TakeEdits {
  double volume, pitch, preserve_pitch;
};

struct Rerolled {
  std::size_t rerolled = 0;
  std::vector<std::string> left;
  std::vector<std::string> played;  // the copies a take now plays
};

Rerolled reroll_items(const protocol::RerollRequest& reroll, const SendRequest& request,
                      const std::vector<place::CopiedItem>& copied, SendResult& result) {
  const api::HostApi& host = api::host();
  Rerolled out;
  std::vector<PreparedSound> sounds = place::prepare_sounds(request, copied, result);
  const std::vector<MediaItem*> family = family_items(reroll.family, false);
  const std::vector<MediaItem*> items = reroll.selected ? family_items(reroll.family, true) : family;
  if (sounds.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) out.left.emplace_back("no sound of the family could be opened");
    return out;
  }
  if (items.empty()) return out;

  place::SplitMix64 picks =
      place::generator(reroll.seed ? *reroll.seed : place::fresh_seed(), reroll.family, place::Stream::Reroll);
  std::vector<MediaItem_Take*> created;
  {
    place::SendUndoStep step(kRerollUndoName);
    place::LoudnessStep loudness(result.warnings);
    place::LibraryLabels labels(request, result, place::RegionUnits::PerItem);
    // What each item of the family plays: a new pick is not the item's sound, nor, where the
    // family has enough sounds, its neighbours' on its track (no step repeats the one before).
    std::map<MediaItem*, std::optional<std::size_t>> playing;
    for (MediaItem* item : family) playing[item] = current_sound(item, sounds, request);
    const auto neighbour = [&](MediaItem* item, int step) -> std::optional<std::size_t> {
      const auto at = std::ranges::find(family, item);
      if (at == family.end()) return std::nullopt;
      const auto k = at - family.begin() + step;
      if (k < 0 || k >= static_cast<std::ptrdiff_t>(family.size())) return std::nullopt;
      MediaItem* other = family[static_cast<std::size_t>(k)];
      if (host.GetMediaItem_Track(other) != host.GetMediaItem_Track(item)) return std::nullopt;
      return playing[other];
    };
    for (MediaItem* item : items) {
      const std::size_t s =
          place::pick_avoiding(sounds.size(), {playing[item], neighbour(item, -1), neighbour(item, +1)}, picks);
      PreparedSound& sound = sounds[s];
      const SendItem& sent = sound.item();
      const place::Loudness* spec = place::loudness_of(sent, request.options);
      const std::string name = support::file_name_of(sent.path());

      MediaItem_Take* old = host.GetActiveTake(item);
      std::optional<double> before;
      std::optional<TakeEdits> edits;
      if (old != nullptr) {
        if (spec != nullptr && spec->match_replaced) before = loudness.played_level(item, old, spec->measure, name);
        edits = TakeEdits{host.GetMediaItemTakeInfo_Value(old, "D_VOL"), host.GetMediaItemTakeInfo_Value(old, "D_PITCH"),
                          host.GetMediaItemTakeInfo_Value(old, "B_PPITCH")};
      }
      const std::size_t given = sound.given().size();
      const std::size_t failed = result.failed.size();
      const double length_before = host.GetMediaItemInfo_Value(item, "D_LENGTH");
      place::place_into(item, sound, 0, place::PlaceMode::ReplaceSource, step, result, created, labels);
      if (sound.given().size() == given) {
        for (std::size_t f = failed; f < result.failed.size(); ++f) {
          out.left.push_back(fmt::format("{}: {}", name, result.failed[f].reason));
        }
        result.failed.resize(failed);
        continue;
      }
      MediaItem_Take* take = sound.given().back().take;
      if (edits) {
        if (!sent.gain_db) host.SetMediaItemTakeInfo_Value(take, "D_VOL", edits->volume);
        if (!sent.pitch_semitones) host.SetMediaItemTakeInfo_Value(take, "D_PITCH", edits->pitch);
        if (!sent.preserve_pitch) host.SetMediaItemTakeInfo_Value(take, "B_PPITCH", edits->preserve_pitch);
      }
      // The item keeps its position and its snap point, where the event is: the new sound's own
      // event plays there; and it never plays past the new sound's part.
      const double rate = host.GetMediaItemTakeInfo_Value(take, "D_PLAYRATE");
      const double snap = host.GetMediaItemInfo_Value(item, "D_SNAPOFFSET");
      const double sync = sent.sync_s && *sent.sync_s >= sound.start() && *sent.sync_s <= sound.end()
                              ? *sent.sync_s - sound.start()
                              : 0.0;
      const double offset = sound.start() + sync - snap * rate;
      host.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", offset);
      // The swap cut the item to the part from its first offset; from this offset it may play
      // longer than that, never longer than before.
      if (rate > 0) {
        const double length = std::min(length_before, std::max(0.0, (sound.end() - offset) / rate));
        if (length != host.GetMediaItemInfo_Value(item, "D_LENGTH")) host.SetMediaItemInfo_Value(item, "D_LENGTH", length);
      }
      api::set_item_string(item, "P_EXT:tavrel_pick",
                           std::to_string(request.positions[&sent - request.items.data()]));
      if (spec != nullptr) {
        const double base_db = sent.gain_db.value_or(0);
        if (spec->match_replaced) {
          if (before) loudness.match_level(item, take, spec->measure, *before, base_db, name);
        } else {
          loudness.meet_target(item, take, *spec, base_db, name);
        }
      }
      if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);
      playing[item] = s;
      ++out.rerolled;
    }
    labels.finish();
  }
  peaks::start_peaks(created);
  for (const PreparedSound& sound : sounds) {
    if (sound.used()) out.played.push_back(sound.open_path());
  }
  return out;
}

std::string reroll_answer(const Rerolled& done) {
  nlohmann::json left = nlohmann::json::array();
  for (const std::string& reason : done.left) left.push_back({{"reason", reason}});
  return protocol::write_answer(
      {{"ok", true}, {"result", {{"left", std::move(left)}, {"rerolled", done.rerolled}}}});
}

}  // namespace

std::string run_reroll(const protocol::RerollRequest& reroll) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, api::too_old_message());
  auto read = place::read_send_payload({{"items", reroll.items}, {"options", *reroll.options}});
  if (!read) return error_answer(ErrorCode::BadRequest, read.error());
  const auto request = std::make_shared<const SendRequest>(std::move(*read));

  auto settled = core::run_on_main<Settled>([&] {
    return Settled{copy::resolve_copy_folder(request->options.copy_dir), !family_items(reroll.family, false).empty()};
  });
  if (settled.kind != core::ReplyKind::Done) return reply_error_answer(settled.kind, settled.failure);
  if (!settled.value->any) return error_answer(ErrorCode::BadRequest, protocol::no_items_of_family(reroll.family));

  Rerolled done;
  SendResult result;
  for (const place::ItemFailure& f : request->failed) {
    done.left.push_back(fmt::format("{}: {}", support::file_name_of(f.path), f.reason));
  }
  if (!settled.value->folder) {
    done.left.push_back("copy failed: " + settled.value->folder.error());
    return reroll_answer(done);
  }
  const std::string folder = *settled.value->folder;
  if (const auto library = copy::find_library_folder(folder, request->options.forbidden_dirs)) {
    support::log_fmt("reroll: コピー先 {} は {} の配下なので断る", support::outside_text(folder),
                     support::outside_text(*library));
    return error_answer(ErrorCode::ForbiddenDestination,
                        fmt::format("the copy destination {} is inside a library folder ({}); nothing was copied "
                                    "or re-rolled",
                                    folder, *library));
  }

  copy::CopyCache cache;
  copy::Claims claims;
  std::vector<place::CopiedItem> copied;
  for (std::size_t i = 0; i < request->items.size(); ++i) {
    auto outcome = copy::copy_into_folder(std::string(request->items[i].path()), folder, cache, &claims);
    if (!outcome) {
      done.left.push_back(fmt::format("{}: {}", support::file_name_of(request->items[i].path()), outcome.error()));
      continue;
    }
    copied.push_back({i, outcome->path});
  }

  auto rerolled = core::run_on_main<std::pair<Rerolled, SendResult>>([&reroll, request, &copied] {
    SendResult in_job;
    Rerolled r = reroll_items(reroll, *request, copied, in_job);
    return std::pair{std::move(r), std::move(in_job)};
  });
  if (rerolled.kind != core::ReplyKind::Done) return reply_error_answer(rerolled.kind, rerolled.failure);
  auto& [job, job_result] = *rerolled.value;
  for (const place::ItemFailure& f : job_result.failed) {
    done.left.push_back(fmt::format("{}: {}", support::file_name_of(f.path), f.reason));
  }
  for (std::string& reason : job.left) done.left.push_back(std::move(reason));
  done.rerolled = job.rerolled;
  remember_placed(cache, job.played);
  for (const std::string& warning : job_result.warnings) {
    support::log_fmt("reroll {}: warning: {}", support::outside_text(reroll.family), support::outside_text(warning));
  }
  support::log_fmt("reroll {}: {} 件を選び直した、{} 件は残した", support::outside_text(reroll.family), done.rerolled,
                   done.left.size());
  return reroll_answer(done);
}

}  // namespace tavrel::ops
