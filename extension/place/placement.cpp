#include "place/placement.h"

#include <algorithm>
#include <cmath>

#include "api/host_api.h"
#include "api/host_text.h"
#include "peaks/peaks.h"
#include "place/item.h"
#include "place/layout.h"

namespace tavrel::place {
namespace {

// Appends a track at the end of the project; false when the count did not grow.
bool append_track() {
  const api::HostApi& host = api::host();
  const int before = host.CountTracks(nullptr);
  host.InsertTrackAtIndex(before, true);
  return host.CountTracks(nullptr) > before;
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

}  // namespace

std::vector<PreparedSound> prepare_sounds(const SendRequest& request, const std::vector<CopiedItem>& copied,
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

void place_prepared(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result) {
  if (prepared.empty()) return;
  std::vector<MediaItem_Take*> created;
  {
    const SendUndoStep step;
    place_in_step(request, prepared, result, created);
  }
  peaks::start_peaks(created);
}

}  // namespace tavrel::place
