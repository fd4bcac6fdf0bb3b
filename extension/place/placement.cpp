#include "place/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <set>

#include "api/host_api.h"
#include "api/host_text.h"
#include "peaks/peaks.h"
#include "place/item.h"
#include "place/layout.h"
#include "place/library_placement.h"
#include "place/loudness.h"
#include "place/time_reference.h"
#include "support/win_path.h"

namespace tavrel::place {

// Appends a track at the end of the project; false when the count did not grow.
bool append_track() {
  const api::HostApi& host = api::host();
  const int before = host.CountTracks(nullptr);
  host.InsertTrackAtIndex(before, true);
  return host.CountTracks(nullptr) > before;
}

namespace {

// The time selection, when there is one (REAPER gives start == end without).
std::optional<Span> time_selection() {
  double start = 0, end = 0;
  api::host().GetSet_LoopTimeRange2(nullptr, false, false, &start, &end, false);
  if (!(std::isfinite(start) && std::isfinite(end) && end > start)) return std::nullopt;
  return Span{start, end};
}

std::string_view use_name(TimeSelectionUse use) {
  switch (use) {
    case TimeSelectionUse::Start:
      return "start";
    case TimeSelectionUse::Fit:
      return "fit";
    case TimeSelectionUse::Loop:
      return "loop";
    case TimeSelectionUse::None:
      break;
  }
  return "";
}

}  // namespace

std::vector<std::vector<Span>> occupied_tracks() {
  const api::HostApi& host = api::host();
  std::vector<std::vector<Span>> occupied(static_cast<std::size_t>(std::max(host.CountTracks(nullptr), 0)));
  const int items = host.CountMediaItems(nullptr);
  for (int i = 0; i < items; ++i) {
    MediaItem* item = host.GetMediaItem(nullptr, i);
    if (item == nullptr) continue;
    const auto track = static_cast<std::size_t>(api::track_index(host.GetMediaItem_Track(item)));
    if (track >= occupied.size()) continue;
    const double position = host.GetMediaItemInfo_Value(item, "D_POSITION");
    occupied[track].push_back({position, position + host.GetMediaItemInfo_Value(item, "D_LENGTH")});
  }
  return occupied;
}

namespace {

// The track index for each placement: its lane below the target, or with avoid_overlap the
// first track from there on where the whole sound (its pieces that are placed) lands on nothing.
std::vector<std::size_t> tracks_for(const LayoutResult& layout, const std::vector<bool>& outside,
                                    std::size_t target_index, bool avoid_overlap) {
  std::vector<std::size_t> tracks(layout.placements.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i] = target_index + static_cast<std::size_t>(layout.placements[i].lane);
  }
  if (!avoid_overlap) return tracks;
  std::vector<std::vector<Span>> occupied = occupied_tracks();
  for (std::size_t first = 0; first < tracks.size();) {
    // The pieces of one sound are consecutive and share a lane.
    std::size_t last = first;
    while (last + 1 < tracks.size() && layout.placements[last + 1].sound == layout.placements[first].sound) ++last;
    std::optional<Span> span;
    for (std::size_t k = first; k <= last; ++k) {
      if (outside[k]) continue;
      const Placement& p = layout.placements[k];
      span = span ? Span{std::min(span->start, p.position), std::max(span->end, p.position + p.length)}
                  : Span{p.position, p.position + p.length};
    }
    if (span) {
      const std::size_t track = free_track(occupied, tracks[first], *span);
      if (occupied.size() <= track) occupied.resize(track + 1);
      for (std::size_t k = first; k <= last; ++k) {
        tracks[k] = track;
        const Placement& p = layout.placements[k];
        if (!outside[k]) occupied[track].push_back({p.position, p.position + p.length});
      }
    }
    first = last + 1;
  }
  return tracks;
}

void place_in_step(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result,
                   std::vector<MediaItem_Take*>& created) {
  const api::HostApi& host = api::host();
  const SendOptions& options = request.options;
  host.SelectAllMediaItems(nullptr, false);
  LibraryLabels labels(request, result);
  const int tracks_before = labels.active() ? host.CountTracks(nullptr) : 0;

  MediaTrack* target = host.GetSelectedTrack(nullptr, 0);
  if (target == nullptr) {
    const int index = host.CountTracks(nullptr);
    host.InsertTrackAtIndex(index, true);
    target = host.GetTrack(nullptr, index);
  }
  const int target_index = api::track_index(target);

  const bool at_references = options.library.at_time_reference;
  if (at_references && options.time_selection != TimeSelectionUse::None) {
    result.warnings.push_back(
        fmt::format("time_selection \"{}\": ignored with position \"bwf\"", use_name(options.time_selection)));
  }
  std::optional<Span> selection;
  if (options.time_selection != TimeSelectionUse::None && !at_references) selection = time_selection();
  const bool loop = selection && options.time_selection == TimeSelectionUse::Loop;
  std::vector<LayoutInput> inputs;
  std::vector<Piece> parts;  // a loop repeats each sound's whole part
  inputs.reserve(prepared.size());
  for (const PreparedSound& sound : prepared) {
    const SendItem& item = sound.item();
    if (!loop) {
      inputs.push_back({pieces_for(sound.start(), sound.end(), item.segments, item.path(), result.warnings), item.rate});
      continue;
    }
    parts.push_back({sound.start(), sound.end() - sound.start()});
    if (item.segments) {
      result.warnings.push_back(fmt::format(
          "{}: looped as one part; its silence-stripped segments were not used for the loop",
          support::file_name_of(item.path())));
    }
  }
  if (options.time_selection != TimeSelectionUse::None && !at_references && !selection) {
    result.warnings.push_back(fmt::format("time_selection \"{}\": there is no time selection; placed at the edit cursor",
                                          use_name(options.time_selection)));
  }
  LayoutResult layout;
  std::vector<bool> outside;
  if (at_references) {
    layout = lay_out_at(inputs, time_reference_starts(request, prepared, inputs, result.warnings),
                        host.GetCursorPosition(), layout_settings(options));
  } else if (loop) {
    layout = lay_out_loop(parts, selection->start, selection->end);
  } else {
    layout = lay_out(inputs, selection ? selection->start : host.GetCursorPosition(), layout_settings(options));
    if (selection && options.time_selection == TimeSelectionUse::Fit) outside = fit_before(layout, selection->end);
  }
  outside.resize(layout.placements.size(), false);
  std::set<MediaTrack*> labelled_tracks;

  const std::vector<std::size_t> tracks =
      tracks_for(layout, outside, static_cast<std::size_t>(target_index), options.avoid_overlap);
  // Missing tracks are appended at the end; appending stops when the count no longer grows.
  std::size_t highest = static_cast<std::size_t>(target_index);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!outside[i]) highest = std::max(highest, tracks[i]);
  }
  while (static_cast<std::size_t>(host.CountTracks(nullptr)) <= highest && append_track()) {
  }

  std::size_t n = 0;  // the piece's number in its sound, whether or not those before it could be placed
  for (std::size_t i = 0; i < layout.placements.size(); ++i) {
    const Placement& p = layout.placements[i];
    n = i > 0 && layout.placements[i - 1].sound == p.sound ? n + 1 : 1;
    if (outside[i]) {
      result.failed.push_back({std::string(prepared[p.sound].item().path()), "outside the time selection"});
      continue;
    }
    MediaTrack* track = host.GetTrack(nullptr, static_cast<int>(std::min<std::size_t>(tracks[i], INT_MAX)));
    if (track == nullptr) track = target;
    PreparedSound& sound = prepared[p.sound];
    MediaItem* item = create_item(sound, track, p, result, created);
    if (item == nullptr || !labels.active()) continue;
    labels.label_placement(item, created.back(), sound, p, n);
    // A track this send made takes the name and colour of the first piece it got.
    if (static_cast<int>(tracks[i]) >= tracks_before && labelled_tracks.insert(track).second) {
      labels.label_track(track, sound.item(), n);
    }
  }
  labels.finish();

  if (layout.any && options.advance_cursor && !created.empty()) {
    host.SetEditCurPos(selection ? selection->end : layout.end, true, false);
  }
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
      result.failed.push_back({std::string(item.path()), "cannot open the file"});
      continue;
    }
    bool in_quarter_notes = false;
    const double length = host.GetMediaSourceLength(source, &in_quarter_notes);
    // A beat-based source (MIDI imported into the project) is measured in quarter notes.
    if (in_quarter_notes || !(std::isfinite(length) && length > 0)) {
      host.PCM_Source_Destroy(source);
      result.failed.push_back({std::string(item.path()), "cannot read the file"});
      continue;
    }
    const double start = item.start_s ? std::clamp(*item.start_s, 0.0, length) : 0.0;
    const double end = item.end_s ? std::min(*item.end_s, length) : length;
    if (!(start < end)) {
      host.PCM_Source_Destroy(source);
      result.failed.push_back({std::string(item.path()), "empty range"});
      continue;
    }
    prepared.emplace_back(item, c.open_path, source, start, end, length);
  }
  return prepared;
}

void place_prepared(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result) {
  if (prepared.empty()) return;
  std::vector<MediaItem_Take*> created;
  {
    const SendUndoStep step;
    place_in_step(request, prepared, result, created);
    LoudnessStep loudness(result.warnings);
    meet_targets(request.options, prepared, loudness);
  }
  peaks::start_peaks(created);
}

}  // namespace tavrel::place
