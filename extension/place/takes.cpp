#include "place/takes.h"

#include <fmt/format.h>

#include "api/host_api.h"
#include "api/host_text.h"
#include "peaks/peaks.h"
#include "place/item_text.h"
#include "place/layout.h"
#include "place/loudness.h"
#include "place/section.h"
#include "support/win_path.h"
#include "place/library_placement.h"

namespace tavrel::place {
namespace {

std::vector<MediaItem*> selected_items() {
  const api::HostApi& host = api::host();
  std::vector<MediaItem*> items;
  const int count = host.CountSelectedMediaItems(nullptr);
  for (int i = 0; i < count; ++i) {
    if (MediaItem* item = host.GetSelectedMediaItem(nullptr, i)) items.push_back(item);
  }
  return items;
}

// Where the take starts playing the sound: its first piece (with segments, the first segment
// inside the part).
double first_offset(const PreparedSound& sound, std::vector<std::string>& warnings) {
  return pieces_for(sound.start(), sound.end(), sound.item().segments, sound.item().path(), warnings)
      .front()
      .source_start;
}

// Whether the item repeated what its active take played: loop source on and longer than one
// pass of the take's source from its offset.
bool was_looping(MediaItem* item) {
  const api::HostApi& host = api::host();
  if (host.GetMediaItemInfo_Value(item, "B_LOOPSRC") <= 0.5) return false;
  MediaItem_Take* take = host.GetActiveTake(item);
  PCM_source* source = take != nullptr ? host.GetMediaItemTake_Source(take) : nullptr;
  if (source == nullptr) return false;
  bool quarter_notes = false;
  const double length = host.GetMediaSourceLength(source, &quarter_notes);
  const double rate = host.GetMediaItemTakeInfo_Value(take, "D_PLAYRATE");
  if (quarter_notes || !(length > 0) || !(rate > 0)) return false;
  const double once = (length - host.GetMediaItemTakeInfo_Value(take, "D_STARTOFFS")) / rate;
  return host.GetMediaItemInfo_Value(item, "D_LENGTH") > once + kSameTime;
}

// After the swap the item plays the sound from `offset` at most once and never past its part:
// shortened to the part when that is shorter, its loop source off. An item that was looping
// keeps its length and goes on looping, now just the sound's part (a section of the file when
// the part is not the whole file). The take that plays the sound (a section makes it anew).
MediaItem_Take* fit_item_to_sound(MediaItem* item, MediaItem_Take* take, const PreparedSound& sound, double offset,
                                  bool looping, std::vector<std::string>& warnings) {
  const api::HostApi& host = api::host();
  const double rate = sound.item().rate;
  if (looping) {
    if (sound.whole_file()) return take;
    const int index = api::saturating_int(host.GetMediaItemTakeInfo_Value(take, "IP_TAKENUMBER"));
    if (MediaItem_Take* section = play_section(item, index, sound.start(), sound.end() - sound.start())) {
      host.SetMediaItemTakeInfo_Value(section, "D_STARTOFFS", offset - sound.start());
      return section;
    }
    warnings.push_back(fmt::format("{}: REAPER could not loop the part of the file; the item plays it once",
                                   support::file_name_of(sound.item().path())));
  }
  if (host.GetMediaItemInfo_Value(item, "B_LOOPSRC") > 0.5) host.SetMediaItemInfo_Value(item, "B_LOOPSRC", 0);
  const double once = (sound.end() - offset) / rate;
  if (once < host.GetMediaItemInfo_Value(item, "D_LENGTH") - kSameTime) host.SetMediaItemInfo_Value(item, "D_LENGTH", once);
  return take;
}

// The take that gets the sound, or the failure reason. An item without any take gets a new one
// in both modes.
MediaItem_Take* take_for(MediaItem* item, PlaceMode mode, SendUndoStep& step) {
  const api::HostApi& host = api::host();
  if (mode == PlaceMode::ReplaceSource) {
    if (MediaItem_Take* active = host.GetActiveTake(item)) return active;
  }
  MediaItem_Take* take = host.AddTakeToMediaItem(item);
  if (take != nullptr) step.changed();
  return take;
}

// What each item's active take plays at, before it is replaced, where its sound asks to match it.
std::vector<std::optional<double>> levels_before(const SendOptions& options, const std::vector<MediaItem*>& items,
                                                 const std::vector<PreparedSound>& prepared, LoudnessStep& loudness) {
  std::vector<std::optional<double>> levels(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SendItem& sent = prepared[i % prepared.size()].item();
    const Loudness* spec = loudness_of(sent, options);
    MediaItem_Take* active = api::host().GetActiveTake(items[i]);
    if (spec == nullptr || !spec->match_replaced || active == nullptr) continue;
    levels[i] = loudness.played_level(items[i], active, spec->measure, support::file_name_of(sent.path()));
  }
  return levels;
}

}  // namespace

void match_or_meet(const SendOptions& options, const std::vector<MediaItem*>& items,
                   const std::vector<std::optional<double>>& before, const std::vector<PreparedSound>& prepared,
                   LoudnessStep& loudness) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PreparedSound& sound = prepared[i % prepared.size()];
    const Loudness* spec = loudness_of(sound.item(), options);
    if (spec == nullptr) continue;
    const std::string name = support::file_name_of(sound.item().path());
    const double base_db = sound.item().gain_db.value_or(0);
    for (const auto& [item, take] : sound.given()) {
      if (item != items[i]) continue;
      if (spec->match_replaced) {
        if (before[i]) loudness.match_level(item, take, spec->measure, *before[i], base_db, name);
      } else {
        loudness.meet_target(item, take, *spec, base_db, name);
      }
    }
  }
}

// use: how many items got this sound before, from 0.
void place_into(MediaItem* item, PreparedSound& sound, std::size_t use, PlaceMode mode, SendUndoStep& step,
                SendResult& result, std::vector<MediaItem_Take*>& created, LibraryLabels& labels) {
  const api::HostApi& host = api::host();
  const SendItem& sent = sound.item();
  const bool looping = was_looping(item);
  labels.swapping(item);
  MediaItem_Take* take = take_for(item, mode, step);
  if (take == nullptr) {
    result.failed.push_back({std::string(sent.path()), "REAPER could not create a take"});
    return;
  }
  // A new take that got no source stays in the item, empty and not active: REAPER offers no
  // call that deletes one take.
  if (const char* reason = sound.give_to(item, take, [&step] { step.changed(); })) {
    result.failed.push_back({std::string(sent.path()), reason});
    return;
  }
  const double offset = first_offset(sound, result.warnings);
  set_take(take, sent, offset, mode == PlaceMode::ReplaceSource);
  set_item_id(item, sent, true);
  if (sent.notes) set_item_notes(item, *sent.notes);
  // A take added to an item that has takes does not become the active one by itself.
  const double number = host.GetMediaItemTakeInfo_Value(take, "IP_TAKENUMBER");
  host.SetMediaItemInfo_Value(item, "I_CURTAKE", number);
  MediaItem_Take* playing = fit_item_to_sound(item, take, sound, offset, looping, result.warnings);
  // A section makes the take anew: what the sound was given follows it.
  if (playing != take) sound.retake(take, playing);
  take = playing;
  if (labels.active()) labels.label_piece(item, take, sent, use + 1, offset, sound.end());
  if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);
  created.push_back(take);
  ++result.placed;
}

void place_into_selected_items(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result) {
  const std::vector<MediaItem*> items = selected_items();
  // Sounds beyond the items find none.
  for (std::size_t i = items.size(); i < prepared.size(); ++i) {
    result.failed.push_back({std::string(prepared[i].item().path()), "no selected item"});
  }
  if (items.empty()) return;

  const PlaceMode mode = request.options.mode;
  std::vector<MediaItem_Take*> created;
  {
    SendUndoStep step(mode == PlaceMode::NewTake ? kNewTakeUndoName : kReplaceSourceUndoName, false);
    LoudnessStep loudness(result.warnings);
    LibraryLabels labels(request, result, RegionUnits::PerItem);
    const std::vector<std::optional<double>> before = levels_before(request.options, items, prepared, loudness);
    for (std::size_t i = 0; i < items.size(); ++i) {
      place_into(items[i], prepared[i % prepared.size()], i / prepared.size(), mode, step, result, created, labels);
    }
    match_or_meet(request.options, items, before, prepared, loudness);
    labels.finish();
  }
  peaks::start_peaks(created);
}

}  // namespace tavrel::place
