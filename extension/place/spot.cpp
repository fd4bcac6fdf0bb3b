#include "place/spot.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "api/host_api.h"
#include "api/host_text.h"
#include "peaks/peaks.h"
#include "place/library_placement.h"
#include "place/loudness.h"
#include "place/placement.h"
#include "place/spot_events.h"
#include "place/spot_picks.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

// REAPER's take pitch and volume ranges, as for the sounds' own members.
constexpr double kMaxPitch = 48, kMinGainDb = -150, kMaxGainDb = 24;

std::optional<Span> time_selection() {
  double start = 0, end = 0;
  api::host().GetSet_LoopTimeRange2(nullptr, false, false, &start, &end, false);
  if (!(std::isfinite(start) && std::isfinite(end) && end > start)) return std::nullopt;
  return Span{start, end};
}

// REAPER 7 lists markers with their selection; older versions only enumerate them.
std::vector<MarkerInfo> project_markers() {
  const api::HostApiOptional& optional = api::optional_host();
  std::vector<MarkerInfo> markers;
  if (optional.GetNumRegionsOrMarkers != nullptr && optional.GetRegionOrMarker != nullptr &&
      optional.GetRegionOrMarkerInfo_Value != nullptr) {
    const int count = optional.GetNumRegionsOrMarkers(nullptr);
    for (int i = 0; i < count; ++i) {
      ProjectMarker* marker = optional.GetRegionOrMarker(nullptr, i, "");
      if (marker == nullptr) continue;
      const auto value = [&](const char* name) { return optional.GetRegionOrMarkerInfo_Value(nullptr, marker, name); };
      markers.push_back({value("D_STARTPOS"), value("B_ISREGION") > 0.5, value("B_UISEL") > 0.5});
    }
    return markers;
  }
  if (optional.EnumProjectMarkers3 == nullptr) return markers;
  bool region = false;
  double position = 0, end = 0;
  for (int next = 0; (next = optional.EnumProjectMarkers3(nullptr, next, &region, &position, &end, nullptr, nullptr,
                                                          nullptr)) > 0;) {
    markers.push_back({position, region, false});
  }
  return markers;
}

Events grid_lines(Span selection) {
  const api::HostApiOptional& optional = api::optional_host();
  if (optional.GetSetProjectGrid == nullptr || optional.TimeMap2_timeToQN == nullptr ||
      optional.TimeMap2_QNToTime == nullptr || optional.TimeMap_QNToMeasures == nullptr) {
    return {};
  }
  double division = 0;
  int swing_mode = 0;
  double swing = 0;
  optional.GetSetProjectGrid(nullptr, false, &division, &swing_mode, &swing);
  const TempoMap map{
      .time_to_qn = [&](double t) { return optional.TimeMap2_timeToQN(nullptr, t); },
      .qn_to_time = [&](double qn) { return optional.TimeMap2_QNToTime(nullptr, qn); },
      .measure_of =
          [&](double qn) {
            double start = 0, end = 0;
            optional.TimeMap_QNToMeasures(nullptr, qn, &start, &end);
            return std::pair{start, end};
          },
  };
  // The division is in whole notes; swing mode 3 is REAPER's measure grid.
  return grid_events(selection, division * 4, swing_mode == 3, map);
}

std::uint64_t stored_position(std::string_view family) {
  const auto get = api::optional_host().GetProjExtState;
  if (get == nullptr) return 0;
  char value[32] = {};
  get(nullptr, kExtStateName, round_robin_key(family).c_str(), value, sizeof value);
  std::uint64_t position = 0;
  std::from_chars(value, value + std::strlen(value), position);
  return position;
}

void store_position(std::string_view family, std::uint64_t position) {
  if (const auto set = api::optional_host().SetProjExtState; set != nullptr) {
    set(nullptr, kExtStateName, round_robin_key(family).c_str(), std::to_string(position).c_str());
  }
}

// Where in a sound's item its event is, in source seconds from the part's start.
double sync_in_part(const PreparedSound& sound) {
  const auto& sync = sound.item().sync_s;
  if (!sync || *sync < sound.start() || *sync > sound.end()) return 0;
  return *sync - sound.start();
}

// The sound's gain and pitch with this event's jitter, clamped to REAPER's ranges.
void vary(MediaItem_Take* take, const SendItem& sound, const JitterDraw& draw) {
  const api::HostApi& host = api::host();
  if (draw.pitch_semitones != 0) {
    host.SetMediaItemTakeInfo_Value(
        take, "D_PITCH", std::clamp(sound.pitch_semitones.value_or(0) + draw.pitch_semitones, -kMaxPitch, kMaxPitch));
  }
  if (draw.gain_db != 0) {
    host.SetMediaItemTakeInfo_Value(
        take, "D_VOL", volume_of_db(std::clamp(sound.gain_db.value_or(0) + draw.gain_db, kMinGainDb, kMaxGainDb)));
  }
}

struct EventItem {
  std::size_t pick = 0;
  double position = 0;
  double snap = 0;  // timeline seconds from the item's start
  double length = 0;
  JitterDraw jitter;
};

}  // namespace

std::string round_robin_key(std::string_view family) { return "round_robin:" + std::string(family); }

std::vector<double> spot_events(const SpotOptions& spot, std::vector<std::string>& warnings) {
  const api::HostApi& host = api::host();
  Events events;
  switch (spot.at) {
    case EventSource::Cursor:
      events = point_events({host.GetCursorPosition()});
      break;
    case EventSource::Markers:
    case EventSource::Regions:
      events = marker_events(project_markers(), spot.at == EventSource::Regions, time_selection());
      break;
    case EventSource::Items: {
      std::vector<double> points;
      const int count = host.CountSelectedMediaItems(nullptr);
      for (int i = 0; i < count; ++i) {
        MediaItem* item = host.GetSelectedMediaItem(nullptr, i);
        if (item == nullptr) continue;
        points.push_back(host.GetMediaItemInfo_Value(item, "D_POSITION") +
                         host.GetMediaItemInfo_Value(item, "D_SNAPOFFSET"));
      }
      events = point_events(std::move(points));
      break;
    }
    case EventSource::Grid:
      if (const auto selection = time_selection()) events = grid_lines(*selection);
      break;
    case EventSource::Every:
      if (const auto selection = time_selection()) events = every_events(spot.every_s, *selection);
      break;
  }
  if (events.cut) {
    warnings.push_back(fmt::format("more than {} events; spotted on the first {}", kMaxEvents, kMaxEvents));
  }
  return std::move(events.times);
}

std::optional<std::size_t> pick_of(MediaItem* item) {
  const std::string text = api::item_string(item, "P_EXT:tavrel_pick");
  std::size_t pick = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pick);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pick;
}

void place_spot(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result) {
  if (prepared.empty()) return;
  const api::HostApi& host = api::host();
  const SpotOptions& spot = *request.options.spot;
  if (request.options.library.at_time_reference) {
    result.warnings.emplace_back("position \"bwf\": ignored when spotting on events");
  }
  const std::vector<double> events = spot_events(spot, result.warnings);
  if (events.empty()) {
    result.warnings.emplace_back(kNoEvents);
    return;
  }

  const std::uint64_t seed = spot.seed ? *spot.seed : fresh_seed();
  SplitMix64 picks_from = generator(seed, spot.family, Stream::Picks);
  SplitMix64 jitter_from = generator(seed, spot.family, Stream::Jitter);
  const std::vector<std::size_t> picks =
      pick_sounds(spot, prepared.size(), events.size(), stored_position(spot.family), picks_from);

  for (const PreparedSound& sound : prepared) {
    const auto& sync = sound.item().sync_s;
    if (sync && (*sync < sound.start() || *sync > sound.end())) {
      result.warnings.push_back(fmt::format("{}: sync_s {:g} is outside the part sent; its start is used",
                                            support::file_name_of(sound.item().path()), *sync));
    }
  }

  // Each event's item: the pick's sync point on the event (moved by the jitter's time).
  std::vector<EventItem> placed(events.size());
  for (std::size_t k = 0; k < events.size(); ++k) {
    EventItem& e = placed[k];
    e.pick = picks[k];
    const PreparedSound& sound = prepared[e.pick];
    const double rate = sound.item().rate;
    e.jitter = draw_jitter(spot.jitter, jitter_from);
    e.snap = sync_in_part(sound) / rate;
    e.length = (sound.end() - sound.start()) / rate;
    e.position = events[k] + e.jitter.time_s - e.snap;
    if (e.position < 0) {
      result.warnings.push_back(fmt::format("{} on the event at {:g} s would start before 0; moved to 0",
                                            support::file_name_of(sound.item().path()), events[k]));
      e.position = 0;
    }
  }

  std::vector<MediaItem_Take*> created;
  {
    const SendUndoStep step(kSpotUndoName);
    host.SelectAllMediaItems(nullptr, false);
    MediaTrack* target = host.GetSelectedTrack(nullptr, 0);
    if (target == nullptr) {
      const int index = host.CountTracks(nullptr);
      host.InsertTrackAtIndex(index, true);
      target = host.GetTrack(nullptr, index);
    }
    const auto target_index = static_cast<std::size_t>(api::track_index(target));

    std::vector<std::size_t> tracks(placed.size(), target_index);
    if (request.options.avoid_overlap) {
      std::vector<std::vector<Span>> occupied = occupied_tracks();
      for (std::size_t k = 0; k < placed.size(); ++k) {
        const Span span{placed[k].position, placed[k].position + placed[k].length};
        tracks[k] = free_track(occupied, target_index, span);
        if (occupied.size() <= tracks[k]) occupied.resize(tracks[k] + 1);
        occupied[tracks[k]].push_back(span);
      }
      const std::size_t highest = *std::ranges::max_element(tracks);
      while (static_cast<std::size_t>(host.CountTracks(nullptr)) <= highest && append_track()) {
      }
    }

    LoudnessStep loudness(result.warnings);
    LibraryLabels labels(request, result, RegionUnits::PerItem);
    double end = 0;
    for (std::size_t k = 0; k < placed.size(); ++k) {
      const EventItem& e = placed[k];
      PreparedSound& pick = prepared[e.pick];
      MediaTrack* track = host.GetTrack(nullptr, static_cast<int>(std::min<std::size_t>(tracks[k], INT_MAX)));
      if (track == nullptr) track = target;
      // As takes: the family in request order, each take's sync point where the pick's is.
      PreparedSound& first = spot.as_takes ? prepared.front() : pick;
      const auto offset_of = [&](const PreparedSound& sound) {
        return sound.start() + sync_in_part(sound) - e.snap * sound.item().rate;
      };
      const std::size_t given = first.given().size();
      const Placement where{.position = e.position, .source_offset = offset_of(first), .length = e.length};
      create_item(first, track, where, result, created);
      if (first.given().size() == given) continue;  // failed, and said why
      MediaItem* item = first.given().back().item;
      std::vector<std::pair<const PreparedSound*, MediaItem_Take*>> takes = {{&first, first.given().back().take}};
      if (spot.as_takes) {
        for (std::size_t s = 1; s < prepared.size(); ++s) {
          MediaItem_Take* take = host.AddTakeToMediaItem(item);
          if (take == nullptr || prepared[s].give_to(item, take) != nullptr) {
            result.warnings.push_back(fmt::format("{}: REAPER could not add it as a take of the event at {:g} s",
                                                  support::file_name_of(prepared[s].item().path()), events[k]));
            continue;
          }
          set_take(take, prepared[s].item(), offset_of(prepared[s]), false);
          takes.emplace_back(&prepared[s], take);
        }
        for (const auto& [sound, take] : takes) {
          if (sound == &pick) host.SetMediaItemInfo_Value(item, "I_CURTAKE", host.GetMediaItemTakeInfo_Value(take, "IP_TAKENUMBER"));
        }
        set_item_id(item, pick.item(), true);
        if (pick.item().notes) set_item_notes(item, *pick.item().notes);
      }
      if (labels.active()) {
        for (const auto& [sound, take] : takes) {
          if (sound == &pick) labels.label_piece(item, take, pick.item(), 1, offset_of(pick), pick.end());
        }
      }
      host.SetMediaItemInfo_Value(item, "D_SNAPOFFSET", e.snap);
      api::set_item_string(item, "P_EXT:tavrel_family", spot.family);
      api::set_item_string(item, "P_EXT:tavrel_pick", std::to_string(request.positions[&pick.item() - request.items.data()]));
      for (const auto& [sound, take] : takes) {
        vary(take, sound->item(), e.jitter);
        if (const Loudness* spec = loudness_of(sound->item(), request.options)) {
          loudness.meet_target(item, take, *spec, sound->item().gain_db.value_or(0) + e.jitter.gain_db,
                               support::file_name_of(sound->item().path()));
        }
      }
      if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(item);
      end = std::max(end, e.position + e.length);
    }
    labels.finish();
    if (request.options.advance_cursor && !created.empty()) host.SetEditCurPos(end, true, false);
  }
  store_position(spot.family, picks.back() + 1);
  peaks::start_peaks(created);
}

}  // namespace tavrel::place
