#include "place/takes.h"

#include "api/host_api.h"
#include "api/host_text.h"
#include "peaks/peaks.h"
#include "place/layout.h"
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

// The take that gets the sound, or the failure reason. An item without any take gets a new one
// in both modes.
MediaItem_Take* take_for(MediaItem* item, PlaceMode mode) {
  const api::HostApi& host = api::host();
  if (mode == PlaceMode::ReplaceSource) {
    if (MediaItem_Take* active = host.GetActiveTake(item)) return active;
  }
  return host.AddTakeToMediaItem(item);
}

// use: how many items got this sound before, from 0.
void place_into(MediaItem* item, PreparedSound& sound, std::size_t use, PlaceMode mode, SendResult& result,
                std::vector<MediaItem_Take*>& created, LibraryLabels& labels) {
  const api::HostApi& host = api::host();
  const SendItem& sent = sound.item();
  MediaItem_Take* take = take_for(item, mode);
  if (take == nullptr) {
    result.failed.push_back({std::string(sent.path()), "REAPER could not create a take"});
    return;
  }
  // A new take that got no source stays in the item, empty and not active: REAPER offers no
  // call that deletes one take.
  if (const char* reason = sound.give_to(take)) {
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
  if (labels.active()) labels.label_piece(item, take, sent, use + 1, offset, sound.end());
  if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);
  created.push_back(take);
  ++result.placed;
}

}  // namespace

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
    const SendUndoStep step(mode == PlaceMode::NewTake ? kNewTakeUndoName : kReplaceSourceUndoName);
    LibraryLabels labels(request, result);
    for (std::size_t i = 0; i < items.size(); ++i) {
      place_into(items[i], prepared[i % prepared.size()], i / prepared.size(), mode, result, created, labels);
    }
    labels.finish();
  }
  peaks::start_peaks(created);
}

}  // namespace tavrel::place
