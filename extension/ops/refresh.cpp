#include "ops/refresh.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "core/main_queue.h"
#include "ops/dispatch.h"
#include "place/item.h"
#include "place/library_placement.h"
#include "place/library_record.h"
#include "place/regions.h"
#include "protocol/answer.h"
#include "support/log.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

constexpr std::string_view kUndoName = "Tavrel: refresh";

struct Counts {
  std::size_t refreshed = 0, kept = 0;
};

// An item to change: what refresh writes, and its record afterwards.
struct Change {
  MediaItem* item = nullptr;
  MediaItem_Take* take = nullptr;
  place::RefreshedLabels labels;
  place::LibraryRecord record;
  std::string old_text;
  place::RefreshedRegion region;  // the region the item names
};

// The region the record names, when the item is still in it: its name and colour redone.
// regions: those already seen (a region follows the first record that names it).
void refresh_region_of(Change& change, place::RegionIndex& index, std::set<std::string>& regions, Counts& counts) {
  const place::LibraryRecord& record = change.record;
  if (!record.region || !regions.insert(record.region->guid).second) return;
  if (api::item_string(change.item, place::kRegionKey) != record.region->guid) return;
  if (api::optional_host().SetProjectMarkerByIndex2 == nullptr && api::optional_host().SetProjectMarker4 == nullptr) {
    support::log_line("refresh: SetProjectMarkerByIndex2 も SetProjectMarker4 も無いので、リージョンは変えない");
    return;
  }
  if (const auto seen = index.find(record.region->guid)) {
    change.region = place::refresh_region(record, {seen->name, seen->color}, place::native_color);
  } else {
    // The user deleted it: its labels are theirs now.
    change.region.kept = (record.region->name_template || record.name_template ? 1 : 0) + (record.color_by ? 1 : 0);
  }
  counts.refreshed += change.region.refreshed;
  counts.kept += change.region.kept;
}

// Writes what refresh_region decided and keeps what REAPER holds afterwards in the record.
void rename_region(Change& change, place::RegionIndex& index) {
  place::RegionLabel& label = *change.record.region;
  const auto seen = index.find(label.guid);
  if (!seen) return;
  const std::string name = change.region.name.value_or(seen->name);
  const int color = change.region.color.value_or(seen->color);
  place::set_region(*seen, seen->start, seen->end, name, color);
  const auto now = index.find(label.guid);
  if (!now) return;
  if (change.region.name) label.wrote_name = place::fingerprint_of(now->name);
  if (change.region.color) label.wrote_color = now->color;
}

// The take the record names, among the item's takes (only the active one in a REAPER that
// cannot list them).
MediaItem_Take* named_take(MediaItem* item, const std::string& guid) {
  const api::HostApi& host = api::host();
  const auto& optional = api::optional_host();
  if (optional.CountTakes != nullptr && optional.GetTake != nullptr) {
    const int count = optional.CountTakes(item);
    for (int i = 0; i < count; ++i) {
      MediaItem_Take* take = optional.GetTake(item, i);
      if (take != nullptr && api::take_string(take, "GUID") == guid) return take;
    }
    return nullptr;
  }
  MediaItem_Take* active = host.GetActiveTake(item);
  return active != nullptr && api::take_string(active, "GUID") == guid ? active : nullptr;
}

std::size_t room_for(const std::optional<place::Fingerprint>& wrote) { return wrote ? wrote->bytes * 2 + 2 : 0; }

Counts refresh_project(const std::map<std::string, const place::MetaFields*, std::less<>>& sounds) {
  const api::HostApi& host = api::host();
  Counts counts;
  std::vector<Change> changes;
  place::RegionIndex regions;
  std::set<std::string> regions_seen;
  const int items = host.CountMediaItems(nullptr);
  for (int i = 0; i < items; ++i) {
    MediaItem* item = host.GetMediaItem(nullptr, i);
    if (item == nullptr) continue;
    Change change{item, nullptr, {}, {}, api::item_string(item, place::kRecordKey)};
    auto record = place::read_record(change.old_text);
    if (!record) continue;
    const auto sound = sounds.find(record->id);
    if (sound == sounds.end()) continue;
    change.take = named_take(item, record->take);
    // The record follows the take the bridge labelled while no other library sound plays in the
    // item (the user may make an older take of theirs active again); a record of another sound
    // stays from before the item's take got this one (a take mode), and is left alone.
    const std::string playing = usage::item_id(item);
    const bool ours = playing == record->id || (playing.empty() && change.take != nullptr &&
                                                usage::take_id(item, change.take) == record->id);
    if (!ours) continue;
    place::CurrentLabels now;
    if (change.take != nullptr) {
      now.take_name = api::take_string(change.take, "P_NAME", room_for(record->wrote_name));
    }
    now.notes = api::item_string(item, "P_NOTES", room_for(record->wrote_notes));
    now.color = api::saturating_int(host.GetMediaItemInfo_Value(item, "I_CUSTOMCOLOR"));
    change.labels = place::refresh_labels(*record, *sound->second, now, place::native_color);
    counts.refreshed += change.labels.refreshed;
    counts.kept += change.labels.kept;
    change.record = std::move(*record);
    refresh_region_of(change, regions, regions_seen, counts);
    changes.push_back(std::move(change));
  }
  // Nothing to write (every label as it should be, the fields as they were): no undo step.
  const auto changed = [](const Change& c) {
    return c.labels.take_name || c.labels.notes || c.labels.color || c.region.name || c.region.color ||
           place::record_text(c.record).text != c.old_text;
  };
  if (std::ranges::none_of(changes, changed)) return counts;

  const place::SendUndoStep step(kUndoName);
  for (Change& c : changes) {
    place::LibraryRecord& record = c.record;
    const place::RefreshedLabels& labels = c.labels;
    // What REAPER holds after each write is what the next refresh compares with.
    if (labels.take_name) {
      api::set_take_string(c.take, "P_NAME", *labels.take_name);
      record.wrote_name = place::fingerprint_of(api::take_string(c.take, "P_NAME", 2 * labels.take_name->size() + 2));
    }
    if (labels.notes) {
      place::set_item_notes(c.item, *labels.notes);
      const std::string now = api::item_string(c.item, "P_NOTES", 2 * labels.notes->size() + 2);
      record.wrote_notes = now.empty() ? std::nullopt : std::optional(place::fingerprint_of(now));
    }
    if (labels.color) {
      host.SetMediaItemInfo_Value(c.item, "I_CUSTOMCOLOR", *labels.color);
      record.wrote_color = *labels.color != 0 ? std::optional(*labels.color) : std::nullopt;
    }
    if (c.region.name || c.region.color) rename_region(c, regions);
    const place::RecordText text = place::record_text(record);
    if (text.text && *text.text != c.old_text) api::set_item_string(c.item, place::kRecordKey, *text.text);
    if (const auto update = api::optional_host().UpdateItemInProject; update != nullptr) update(c.item);
  }
  return counts;
}

}  // namespace

std::string run_refresh(const protocol::RefreshRequest& request) {
  if (!api::host_available()) return protocol::error_answer(protocol::ErrorCode::HostError, api::too_old_message());
  std::map<std::string, const place::MetaFields*, std::less<>> sounds;
  for (const protocol::RefreshSound& sound : request.items) sounds.emplace(sound.id, &sound.meta);
  auto reply = core::run_on_main<Counts>([&sounds] { return refresh_project(sounds); });
  if (reply.kind != core::ReplyKind::Done) return reply_error_answer(reply.kind, reply.failure);
  return protocol::write_answer(
      {{"ok", true}, {"result", {{"kept", reply.value->kept}, {"refreshed", reply.value->refreshed}}}});
}

}  // namespace tavrel::ops
