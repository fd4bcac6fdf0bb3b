#include "place/item.h"

#include <utility>

#include "api/host_api.h"
#include "api/host_text.h"
#include "place/item_text.h"
#include "place/section.h"

namespace tavrel::place {

PreparedSound::PreparedSound(const SendItem& item, std::string open_path, PCM_source* source, double start, double end,
                             double file_length)
    : item_(&item),
      open_path_(std::move(open_path)),
      source_(source),
      start_(start),
      end_(end),
      file_length_(file_length) {}

PreparedSound::PreparedSound(PreparedSound&& other) noexcept
    : item_(other.item_),
      open_path_(std::move(other.open_path_)),
      source_(std::exchange(other.source_, nullptr)),
      start_(other.start_),
      end_(other.end_),
      file_length_(other.file_length_),
      used_(other.used_),
      given_(std::move(other.given_)) {}

PreparedSound::~PreparedSound() {
  if (source_ != nullptr && !used_) api::host().PCM_Source_Destroy(source_);
}

PCM_source* PreparedSound::source_for_next_piece() {
  if (!used_) return source_;
  return api::host().PCM_Source_CreateFromFile(open_path_.c_str());
}

const char* PreparedSound::give_to(MediaItem* item, MediaItem_Take* take, const std::function<void()>& changed) {
  const api::HostApi& host = api::host();
  const bool fresh = used_;
  PCM_source* source = source_for_next_piece();
  if (source == nullptr) return "cannot open the file";
  PCM_source* previous = host.GetMediaItemTake_Source(take);
  if (!host.SetMediaItemTake_Source(take, source)) {
    if (fresh) host.PCM_Source_Destroy(source);  // the prepared one stays the sound's
    return "REAPER could not give the take its source";
  }
  if (changed) changed();
  if (previous != nullptr && previous != source) host.PCM_Source_Destroy(previous);
  used_ = true;  // the take owns the prepared source from here on
  given_.push_back({item, take});
  return nullptr;
}

void set_take(MediaItem_Take* take, const SendItem& item, double source_offset, bool replaced) {
  const api::HostApi& host = api::host();
  api::set_take_string(take, "P_NAME", take_name(item));
  if (!item.id().empty() || replaced) api::set_take_string(take, "P_EXT:tavrel_id", item.id());
  host.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", source_offset);
  host.SetMediaItemTakeInfo_Value(take, "D_PLAYRATE", item.rate);
  if (item.preserve_pitch || !replaced) {
    host.SetMediaItemTakeInfo_Value(take, "B_PPITCH", item.preserve_pitch.value_or(false) ? 1 : 0);
  }
  if (item.gain_db) {
    // A negative volume is the take's polarity flipped (doc), which the user chose.
    const bool flipped = replaced && host.GetMediaItemTakeInfo_Value(take, "D_VOL") < 0;
    host.SetMediaItemTakeInfo_Value(take, "D_VOL", (flipped ? -1 : 1) * volume_of_db(*item.gain_db));
  }
  if (item.pitch_semitones) host.SetMediaItemTakeInfo_Value(take, "D_PITCH", *item.pitch_semitones);
}

void set_item_id(MediaItem* item, const SendItem& sound, bool clear_without) {
  if (!sound.id().empty() || clear_without) api::set_item_string(item, "P_EXT:tavrel_id", sound.id());
}

// REAPER's notes window breaks lines only at CR LF.
void set_item_notes(MediaItem* item, std::string_view notes) {
  api::set_item_string(item, "P_NOTES", reaper_notes(notes));
}

MediaItem* create_item(PreparedSound& sound, MediaTrack* track, const Placement& placement, SendResult& result,
                       std::vector<MediaItem_Take*>& created_takes) {
  const api::HostApi& host = api::host();
  const SendItem& sent = sound.item();
  const auto fail = [&](const char* reason) -> MediaItem* {
    result.failed.push_back({std::string(sent.path()), reason});
    return nullptr;
  };
  if (track == nullptr) return fail("cannot open the file");

  MediaItem* item = host.AddMediaItemToTrack(track);
  if (item == nullptr) return fail("REAPER could not create an item");
  MediaItem_Take* take = host.AddTakeToMediaItem(item);
  if (take == nullptr) {
    host.DeleteTrackMediaItem(track, item);
    return fail("REAPER could not create a take");
  }
  if (const char* reason = sound.give_to(item, take)) {
    host.DeleteTrackMediaItem(track, item);  // with the take and whatever it holds
    return fail(reason);
  }

  set_take(take, sent, placement.source_offset, false);
  set_item_id(item, sent, false);
  if (sent.notes) set_item_notes(item, *sent.notes);
  host.SetMediaItemInfo_Value(item, "D_POSITION", placement.position);
  host.SetMediaItemInfo_Value(item, "D_LENGTH", placement.length);
  // Whatever REAPER's preferences give new items, Tavrel's sounds start and end as they were
  // auditioned: without fades unless the sound asks for them.
  host.SetMediaItemInfo_Value(item, "D_FADEINLEN", fade_length(sent.fade_in_s.value_or(0), placement.length));
  host.SetMediaItemInfo_Value(item, "D_FADEOUTLEN", fade_length(sent.fade_out_s.value_or(0), placement.length));
  host.SetMediaItemInfo_Value(item, "D_FADEINLEN_AUTO", 0);
  host.SetMediaItemInfo_Value(item, "D_FADEOUTLEN_AUTO", 0);
  if (sent.sets_fades()) {
    host.SetMediaItemInfo_Value(item, "C_FADEINSHAPE", sent.fade_shape.value_or(0));
    host.SetMediaItemInfo_Value(item, "C_FADEOUTSHAPE", sent.fade_shape.value_or(0));
  }
  if (placement.loop) {
    host.SetMediaItemInfo_Value(item, "B_LOOPSRC", 1);
    // REAPER loops a source at its own end: only a section of the file repeats just the part.
    const bool whole = placement.source_offset <= 0 && placement.loop_length >= sound.file_length();
    if (!whole) {
      take = play_section(item, 0, placement.source_offset, placement.loop_length);
      if (take == nullptr) {
        host.DeleteTrackMediaItem(track, item);  // with the take and its source
        return fail("REAPER could not loop the part of the file");
      }
      host.SetMediaItemTakeInfo_Value(take, "D_STARTOFFS", 0);
    }
  }
  host.SetMediaItemSelected(item, true);
  if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);

  created_takes.push_back(take);
  ++result.placed;
  return item;
}

SendUndoStep::SendUndoStep(std::string_view name, bool open_now) : name_(name) {
  if (open_now) changed();
}

void SendUndoStep::changed() {
  if (open_) return;
  open_ = true;
  api::host().Undo_BeginBlock2(nullptr);
  api::host().PreventUIRefresh(1);
}

SendUndoStep::~SendUndoStep() {
  if (!open_) return;
  const api::HostApi& host = api::host();
  host.PreventUIRefresh(-1);
  host.UpdateArrange();
  if (const auto update = api::optional_host().UpdateTimeline; update != nullptr) update();
  host.Undo_EndBlock2(nullptr, name_.c_str(), -1);
}

}  // namespace tavrel::place
