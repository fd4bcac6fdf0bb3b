#include "place/item.h"

#include <utility>

#include "api/host_api.h"
#include "api/host_text.h"

namespace tavrel::place {

PreparedSound::PreparedSound(const SendItem& item, std::string open_path, PCM_source* source, double start, double end)
    : item_(&item), open_path_(std::move(open_path)), source_(source), start_(start), end_(end) {}

PreparedSound::PreparedSound(PreparedSound&& other) noexcept
    : item_(other.item_),
      open_path_(std::move(other.open_path_)),
      source_(std::exchange(other.source_, nullptr)),
      start_(other.start_),
      end_(other.end_),
      used_(other.used_) {}

PreparedSound::~PreparedSound() {
  if (source_ != nullptr && !used_) api::host().PCM_Source_Destroy(source_);
}

PCM_source* PreparedSound::source_for_next_piece() {
  if (!used_) return source_;
  return api::host().PCM_Source_CreateFromFile(open_path_.c_str());
}

void create_item(PreparedSound& sound, MediaTrack* track, const Placement& placement, SendResult& result,
                 std::vector<MediaItem_Take*>& created_takes) {
  const api::HostApi& host = api::host();
  const bool fresh = sound.used();
  PCM_source* source = sound.source_for_next_piece();
  // A fresh source is this piece's own until a take has it; the prepared one stays the sound's.
  const auto fail = [&](const char* reason) {
    result.failed.push_back({sound.item().path, reason});
    if (fresh && source != nullptr) host.PCM_Source_Destroy(source);
  };
  if (track == nullptr || source == nullptr) return fail("cannot open the file");

  MediaItem* item = host.AddMediaItemToTrack(track);
  if (item == nullptr) return fail("REAPER could not create an item");
  MediaItem_Take* take = host.AddTakeToMediaItem(item);
  if (take == nullptr) {
    host.DeleteTrackMediaItem(track, item);
    return fail("REAPER could not create a take");
  }
  // Setting a source does not destroy the one the take had (if REAPER gave it one).
  PCM_source* previous = host.GetMediaItemTake_Source(take);
  if (!host.SetMediaItemTake_Source(take, source)) {
    host.DeleteTrackMediaItem(track, item);  // with the take and whatever it holds
    return fail("REAPER could not give the take its source");
  }
  if (previous != nullptr && previous != source) host.PCM_Source_Destroy(previous);
  if (!fresh) sound.mark_used();  // the take owns the prepared source from here on

  api::set_take_string(take, "P_NAME", take_name(sound.item()));
  if (const std::string& id = sound.item().id; !id.empty()) {
    api::set_take_string(take, "P_EXT:tavrel_id", id);
    api::set_item_string(item, "P_EXT:tavrel_id", id);
  }
  host.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", placement.source_offset);
  host.SetMediaItemTakeInfo_Value(take, "D_PLAYRATE", sound.item().rate);
  host.SetMediaItemTakeInfo_Value(take, "B_PPITCH", 0);
  host.SetMediaItemInfo_Value(item, "D_POSITION", placement.position);
  host.SetMediaItemInfo_Value(item, "D_LENGTH", placement.length);
  // Whatever REAPER's preferences give new items, Tavrel's sounds start and end as they are.
  host.SetMediaItemInfo_Value(item, "D_FADEINLEN", 0);
  host.SetMediaItemInfo_Value(item, "D_FADEOUTLEN", 0);
  host.SetMediaItemInfo_Value(item, "D_FADEINLEN_AUTO", 0);
  host.SetMediaItemInfo_Value(item, "D_FADEOUTLEN_AUTO", 0);
  host.SetMediaItemSelected(item, true);
  if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);

  created_takes.push_back(take);
  ++result.placed;
}

SendUndoStep::SendUndoStep() {
  api::host().Undo_BeginBlock2(nullptr);
  api::host().PreventUIRefresh(1);
}

SendUndoStep::~SendUndoStep() {
  const api::HostApi& host = api::host();
  host.PreventUIRefresh(-1);
  host.UpdateArrange();
  if (const auto update = api::optional_host().UpdateTimeline; update != nullptr) update();
  host.Undo_EndBlock2(nullptr, kUndoName.data(), -1);
}

}  // namespace tavrel::place
