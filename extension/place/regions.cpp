#include "place/regions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "place/labels.h"
#include "place/layout.h"
#include "place/library_placement.h"
#include "place/region_plan.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

bool same_time(double a, double b) { return std::abs(a - b) < kSameTime; }

// Where the items lie on the timeline, together.
std::optional<Span> extent(const std::vector<MediaItem*>& items) {
  const api::HostApi& host = api::host();
  std::optional<Span> span;
  for (MediaItem* item : items) {
    const double start = host.GetMediaItemInfo_Value(item, "D_POSITION");
    const double end = start + host.GetMediaItemInfo_Value(item, "D_LENGTH");
    span = span ? Span{std::min(span->start, start), std::max(span->end, end)} : Span{start, end};
  }
  return span;
}

// REAPER writes a GUID into a buffer it is not told the size of.
constexpr std::size_t kGuidRoom = 4096;

// Far more markers and regions than a project holds: the list is read no further, so that a host
// that never says the end cannot hold the main thread.
constexpr int kMaxListed = 1 << 20;

}  // namespace

std::string RegionIndex::guid_at(int index) {
  std::vector<char> buffer(kGuidRoom, '\0');
  const std::string key = fmt::format("MARKER_GUID:{}", index);
  if (api::host().GetSetProjectInfo_String(project_, key.c_str(), buffer.data(), false) && buffer.front() != '\0') {
    buffer.back() = '\0';
    return buffer.data();
  }
  // A REAPER that does not know the key may still hand out REAPER 7's marker objects.
  const api::HostApiOptional& optional = api::optional_host();
  if (optional.GetRegionOrMarker == nullptr || optional.GetSetRegionOrMarkerInfo_String == nullptr) return {};
  ProjectMarker* marker = optional.GetRegionOrMarker(project_, index, "");
  std::ranges::fill(buffer, '\0');
  if (marker == nullptr || !optional.GetSetRegionOrMarkerInfo_String(project_, marker, "GUID", buffer.data(), false)) {
    return {};
  }
  buffer.back() = '\0';
  return buffer.data();
}

std::optional<RegionSeen> RegionIndex::at(int index) {
  const auto enumerate = api::optional_host().EnumProjectMarkers3;
  if (enumerate == nullptr) return std::nullopt;
  bool region = false;
  RegionSeen seen{.index = index};
  const char* name = nullptr;
  if (enumerate(project_, index, &region, &seen.start, &seen.end, &name, &seen.number, &seen.color) <= 0 || !region) {
    return std::nullopt;
  }
  seen.name = name != nullptr ? name : "";
  return seen;
}

void RegionIndex::scan() {
  list_.clear();
  scanned_ = true;
  const auto enumerate = api::optional_host().EnumProjectMarkers3;
  if (enumerate == nullptr) return;
  for (int i = 0; i < kMaxListed; ++i) {
    Entry entry;
    if (enumerate(project_, i, &entry.region, &entry.start, nullptr, nullptr, &entry.number, nullptr) <= 0) break;
    if (entry.region) entry.guid = guid_at(i);
    list_.push_back(std::move(entry));
  }
}

std::optional<RegionSeen> RegionIndex::find(const std::string& guid) {
  if (guid.empty()) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!scanned_ || attempt > 0) scan();
    const auto it = std::ranges::find_if(list_, [&](const Entry& e) { return e.region && e.guid == guid; });
    if (it == list_.end()) continue;
    const int index = static_cast<int>(it - list_.begin());
    // The list may have changed since it was read: the place counts only while it holds the GUID.
    if (guid_at(index) != guid) continue;
    auto seen = at(index);
    if (seen) it->start = seen->start;
    return seen;
  }
  return std::nullopt;
}

std::optional<std::pair<RegionSeen, std::string>> RegionIndex::added(int number, double start) {
  const auto made = [&](int index) -> std::optional<std::pair<RegionSeen, std::string>> {
    auto seen = at(index);
    if (!seen || seen->number != number || !same_time(seen->start, start)) return std::nullopt;
    return std::pair{std::move(*seen), guid_at(index)};
  };
  if (scanned_) {
    // REAPER keeps the list by position: the new region is among those that start where it does.
    const auto first = std::ranges::lower_bound(list_, start - kSameTime, {}, &Entry::start);
    auto last = first;
    while (last != list_.end() && last->start < start + kSameTime) ++last;
    const int from = static_cast<int>(first - list_.begin());
    for (int i = from; i <= static_cast<int>(last - list_.begin()); ++i) {
      if (auto found = made(i)) {
        list_.insert(list_.begin() + i, Entry{found->second, found->first.start, true, number});
        return found;
      }
    }
  }
  scan();
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (!list_[i].region || list_[i].number != number) continue;
    if (auto found = made(static_cast<int>(i))) return found;
  }
  return std::nullopt;
}

std::vector<std::string> RegionIndex::guids() {
  scan();
  std::vector<std::string> out;
  for (const Entry& e : list_) {
    if (e.region && !e.guid.empty()) out.push_back(e.guid);
  }
  return out;
}

bool set_region(const RegionSeen& seen, double start, double end, const std::string& name, int color) {
  const api::HostApiOptional& optional = api::optional_host();
  if (optional.SetProjectMarkerByIndex2 != nullptr) {
    return optional.SetProjectMarkerByIndex2(nullptr, seen.index, true, start, end, -1, name.c_str(), color, 0);
  }
  // A region's number is its own: REAPER refuses to give two regions one.
  if (optional.SetProjectMarker4 != nullptr) {
    return optional.SetProjectMarker4(nullptr, seen.number, true, start, end, name.c_str(), color, 0);
  }
  return false;
}

SoundRegions::SoundRegions(const SendRequest& request, SendResult& result)
    : request_(request),
      result_(result),
      options_(request.options.library.regions ? &*request.options.library.regions : nullptr) {}

const std::vector<MediaItem*>& SoundRegions::members(const std::string& guid) {
  if (!members_) {
    const api::HostApi& host = api::host();
    members_.emplace();
    const int count = host.CountMediaItems(nullptr);
    for (int i = 0; i < count; ++i) {
      MediaItem* item = host.GetMediaItem(nullptr, i);
      if (item == nullptr) continue;
      if (std::string region = api::item_string(item, kRegionKey); !region.empty()) {
        (*members_)[std::move(region)].push_back(item);
      }
    }
  }
  static const std::vector<MediaItem*> none;
  const auto it = members_->find(guid);
  return it == members_->end() ? none : it->second;
}

bool SoundRegions::swapping(MediaItem* item) {
  const std::string guid = api::item_string(item, kRegionKey);
  if (guid.empty()) return false;
  const auto seen = index_.find(guid);
  if (!seen) return false;  // the user deleted it: the item is in no region any more
  swapped_[item] = guid;
  if (std::ranges::none_of(touched_, [&](const Touched& t) { return t.guid == guid; })) {
    Touched touched{guid, false, members(guid)};
    const auto span = extent(touched.items);
    touched.in_step = span && same_time(span->start, seen->start) && same_time(span->end, seen->end);
    touched_.push_back(std::move(touched));
  }
  if (auto record = read_record(api::item_string(item, kRecordKey));
      record && record->region && record->region->guid == guid) {
    leads_[item] = *record->region;
  }
  return true;
}

void SoundRegions::placed(MediaItem* item, const SendItem& sound, std::size_t n, std::size_t unit,
                          std::optional<LibraryRecord> record) {
  const auto region = swapped_.find(item);
  placed_.push_back({item, &sound, n, unit, std::move(record), region == swapped_.end() ? "" : region->second});
}

void SoundRegions::warn_missing(const char* function) {
  if (std::ranges::find(missing_told_, function) != missing_told_.end()) return;
  missing_told_.emplace_back(function);
  const std::string_view what =
      std::string_view(function) == "SetRegionRenderMatrix" ? "regions.render_matrix" : "regions";
  result_.warnings.push_back(fmt::format("{}: this REAPER has no {}; left out", what, function));
}

int SoundRegions::color_of(const SendItem& sound) const {
  const auto rgb = sound_color(sound, request_.options.library);
  return rgb ? native_color(*rgb) | kCustomColorFlag : 0;
}

void SoundRegions::tick(int number, const std::vector<MediaItem*>& items) {
  const auto set = api::optional_host().SetRegionRenderMatrix;
  if (set == nullptr) {
    warn_missing("SetRegionRenderMatrix");
    return;
  }
  std::set<MediaTrack*> done;
  for (MediaItem* item : items) {
    MediaTrack* track = api::host().GetMediaItem_Track(item);
    if (track != nullptr && done.insert(track).second) set(nullptr, number, track, 1);
  }
}

void SoundRegions::keep_in_step(Touched& touched) {
  const auto seen = index_.find(touched.guid);
  if (!seen) return;
  RegionSeen want = *seen;
  // Bounds the user left as the items' span follow the items; bounds the user set stay.
  if (touched.in_step) {
    if (const auto span = extent(touched.items)) {
      want.start = span->start;
      want.end = span->end;
    }
  }
  // The piece that named the region names it again after its new sound, unless the user renamed
  // or recoloured it since.
  const auto lead = std::ranges::find_if(
      placed_, [&](const Placed& p) { return p.region == touched.guid && leads_.contains(p.item); });
  std::optional<RegionLabel> label;
  bool name_ours = false, color_ours = false;
  if (lead != placed_.end()) {
    label = leads_.at(lead->item);
    if (making()) label->name_template = options_->name_template;
    name_ours = still_written(label->wrote_name, seen->name);
    if (name_ours) {
      want.name = region_name(label->name_template, label->n, request_.options.library.name_template,
                              label_inputs(*lead->sound, lead->n));
    }
    color_ours = still_written(label->wrote_color, seen->color);
    if (const int color = color_of(*lead->sound); color_ours && color != 0) want.color = color;
  }
  if (!same_time(want.start, seen->start) || !same_time(want.end, seen->end) || want.name != seen->name ||
      want.color != seen->color) {
    if (!set_region(*seen, want.start, want.end, want.name, want.color) &&
        api::optional_host().SetProjectMarkerByIndex2 == nullptr && api::optional_host().SetProjectMarker4 == nullptr) {
      warn_missing("SetProjectMarkerByIndex2");
    }
  }
  const auto now = index_.find(touched.guid);
  if (label && lead->record && now) {
    if (name_ours) label->wrote_name = fingerprint_of(now->name);
    if (color_ours && now->color != 0) label->wrote_color = now->color;
    lead->record->region = std::move(label);
  }
  if (making() && options_->render_matrix && now) {
    std::vector<MediaItem*> items;
    for (const Placed& p : placed_) {
      if (p.region == touched.guid) items.push_back(p.item);
    }
    tick(now->number, items);
  }
}

void SoundRegions::make_new() {
  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();
  std::vector<RegionPiece> pieces;
  for (const Placed& p : placed_) {
    if (!p.region.empty()) continue;
    const double start = host.GetMediaItemInfo_Value(p.item, "D_POSITION");
    pieces.push_back({p.unit, start, start + host.GetMediaItemInfo_Value(p.item, "D_LENGTH")});
  }
  if (pieces.empty()) return;
  if (optional.AddProjectMarker2 == nullptr || optional.EnumProjectMarkers3 == nullptr) {
    warn_missing(optional.AddProjectMarker2 == nullptr ? "AddProjectMarker2" : "EnumProjectMarkers3");
    return;
  }
  const std::vector<PlannedRegion> plan = plan_regions(pieces);
  std::map<std::size_t, std::size_t> region_of;  // unit -> its place in plan
  for (std::size_t r = 0; r < plan.size(); ++r) {
    for (const std::size_t unit : plan[r].units) region_of.emplace(unit, r);
  }
  std::vector<std::vector<Placed*>> members(plan.size());
  for (Placed& p : placed_) {
    if (p.region.empty()) members[region_of.at(p.unit)].push_back(&p);
  }

  for (std::size_t r = 0; r < plan.size(); ++r) {
    const PlannedRegion& g = plan[r];
    // The first piece of the first sound names and colours it, and keeps its label.
    Placed& lead = **std::ranges::find_if(members[r], [&](const Placed* p) { return p->unit == g.units.front(); });
    const std::size_t n = r + 1;
    const std::string name = region_name(options_->name_template, n, request_.options.library.name_template,
                                         label_inputs(*lead.sound, lead.n));
    const int number =
        optional.AddProjectMarker2(nullptr, true, g.start, g.end, name.c_str(), -1, color_of(*lead.sound));
    if (number < 0) {
      result_.warnings.push_back(
          fmt::format("regions: REAPER could not make the region of {}", support::file_name_of(lead.sound->path())));
      continue;
    }
    const auto made = index_.added(number, g.start);
    const std::string guid = made ? made->second : "";
    std::vector<MediaItem*> items;
    for (const Placed* p : members[r]) items.push_back(p->item);
    if (guid.empty()) {
      if (!guid_warned_) {
        result_.warnings.emplace_back(
            "regions: this REAPER does not tell a region's GUID; the regions are not kept in step with their sounds");
      }
      guid_warned_ = true;
    } else {
      for (MediaItem* item : items) api::set_item_string(item, kRegionKey, guid);
      if (lead.record) {
        const RegionSeen& seen = made->first;
        lead.record->region = RegionLabel{guid, n, options_->name_template, fingerprint_of(seen.name),
                                          seen.color != 0 ? std::optional(seen.color) : std::nullopt};
      }
    }
    if (options_->render_matrix) tick(number, items);
  }
}

void SoundRegions::finish(const std::function<void(MediaItem*, const SendItem&, LibraryRecord&)>& write) {
  for (Touched& touched : touched_) keep_in_step(touched);
  if (making()) make_new();
  for (Placed& p : placed_) {
    if (p.record) write(p.item, *p.sound, *p.record);
  }
}

}  // namespace tavrel::place
