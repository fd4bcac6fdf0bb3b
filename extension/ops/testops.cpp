#include "ops/testops.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "core/state.h"
#include "ops/status.h"
#include "protocol/answer.h"
#include "support/utf8.h"
#include "support/win_text.h"

namespace tavrel::ops {
namespace {

using nlohmann::json;
using protocol::error_answer;
using protocol::ErrorCode;

constexpr const char* kActions[] = {"TAVREL_SHOW_IN_LIBRARY", "TAVREL_FIND_SIMILAR"};
constexpr int kUnselectAllTracks = 40297;  // Track: Unselect all tracks

json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// A JSON integer or float as a double; anything else is 0.
double as_number(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// At most this many tracks: more would only exhaust REAPER's memory.
constexpr std::int64_t kMaxTracks = 10'000;

// A JSON integer of any size, as written: its sign and decimal digits.
struct Integer {
  bool negative = false;
  std::string digits;

  // The value when it lies in [low, high].
  std::optional<std::int64_t> within(std::int64_t low, std::int64_t high) const {
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    std::int64_t value = 0;
    if (negative) {
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
      value = static_cast<std::int64_t>(0 - magnitude);
    } else {
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      value = static_cast<std::int64_t>(magnitude);
    }
    if (value < low || value > high) return std::nullopt;
    return value;
  }
  // Its two's complement low 32 bits, whatever its size.
  std::uint32_t low_32_bits() const {
    std::uint64_t rest = 0;
    for (const char c : digits) rest = (rest * 10 + static_cast<std::uint64_t>(c - '0')) % (std::uint64_t{1} << 32);
    return static_cast<std::uint32_t>(negative ? 0 - rest : rest);
  }
  std::string text() const { return negative ? "-" + digits : digits; }
};

// The integer a value holds; literal: how it was written when the tree holds it as a float
// (too large for 64 bits). Nothing for any other value.
std::optional<Integer> integer_of(const json& value, const std::string* literal) {
  if (value.is_number_unsigned()) return Integer{false, std::to_string(value.get<std::uint64_t>())};
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    const auto magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return Integer{v < 0, std::to_string(magnitude)};
  }
  if (value.is_number_float() && literal != nullptr) {
    const bool negative = literal->starts_with('-');
    return Integer{negative, literal->substr(negative ? 1 : 0)};
  }
  return std::nullopt;
}

// A top-level member's integer.
std::optional<Integer> member_integer(const json& value, const protocol::OversizedIntegers& oversized,
                                      std::string_view name) {
  const auto literal = oversized.members.find(name);
  return integer_of(value, literal != oversized.members.end() ? &literal->second : nullptr);
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string ok(json result) { return protocol::write_answer({{"ok", true}, {"result", std::move(result)}}); }
std::string bad(std::string message) { return error_answer(ErrorCode::BadRequest, message); }

std::string text_of(const char* text) { return text != nullptr ? support::to_valid_utf8(text) : std::string(); }

json item_entry(MediaItem* item) {
  const api::HostApi& host = api::host();
  json entry = {
      {"track",
       api::saturating_int(host.GetMediaTrackInfo_Value(host.GetMediaItem_Track(item), "IP_TRACKNUMBER")) - 1LL},
      {"pos", finite_or_null(host.GetMediaItemInfo_Value(item, "D_POSITION"))},
      {"len", finite_or_null(host.GetMediaItemInfo_Value(item, "D_LENGTH"))},
      {"fadein", finite_or_null(host.GetMediaItemInfo_Value(item, "D_FADEINLEN"))},
      {"fadeout", finite_or_null(host.GetMediaItemInfo_Value(item, "D_FADEOUTLEN"))},
      {"fadein_auto", finite_or_null(host.GetMediaItemInfo_Value(item, "D_FADEINLEN_AUTO"))},
      {"fadeout_auto", finite_or_null(host.GetMediaItemInfo_Value(item, "D_FADEOUTLEN_AUTO"))},
      {"selected", host.IsMediaItemSelected(item)},
      {"notes", api::item_string(item, "P_NOTES")},
      {"item_ext_id", api::item_string(item, "P_EXT:tavrel_id")},
  };
  if (MediaItem_Take* take = host.GetActiveTake(item); take != nullptr) {
    entry["startoffs"] = finite_or_null(host.GetMediaItemTakeInfo_Value(take, "D_STARTOFFS"));
    entry["playrate"] = finite_or_null(host.GetMediaItemTakeInfo_Value(take, "D_PLAYRATE"));
    entry["ppitch"] = finite_or_null(host.GetMediaItemTakeInfo_Value(take, "B_PPITCH"));
    entry["name"] = api::take_string(take, "P_NAME");
    entry["take_ext_id"] = api::take_string(take, "P_EXT:tavrel_id");
    entry["source"] = api::source_file_name(host.GetMediaItemTake_Source(take));
  }
  return entry;
}

std::vector<MediaItem*> all_items() {
  const api::HostApi& host = api::host();
  std::vector<MediaItem*> items;
  const int count = host.CountMediaItems(nullptr);
  for (int i = 0; i < count; ++i) items.push_back(host.GetMediaItem(nullptr, i));
  return items;
}

std::string prep(const json& request, const protocol::OversizedIntegers& oversized) {
  const api::HostApi& host = api::host();
  // Checked before anything changes.
  std::optional<std::int64_t> tracks;
  if (const json* value = member(request, "tracks"); value != nullptr) {
    if (const auto n = member_integer(*value, oversized, "tracks"); n && !n->negative) {
      tracks = n->within(0, kMaxTracks);
      if (!tracks) return bad("tracks");
    }
  }
  if (const json* project = member(request, "open_project"); project != nullptr && project->is_string()) {
    host.Main_openProject(project->get_ref<const std::string&>().c_str());
  }
  const json* undo_point = member(request, "undo_point");
  const bool in_block = undo_point != nullptr && undo_point->is_string();
  if (in_block) host.Undo_BeginBlock2(nullptr);
  if (const json* clear = member(request, "clear"); clear != nullptr && *clear == true) {
    for (MediaItem* item : all_items()) host.DeleteTrackMediaItem(host.GetMediaItem_Track(item), item);
    while (host.CountTracks(nullptr) > 0) host.DeleteTrack(host.GetTrack(nullptr, 0));
  }
  if (tracks) {
    // Stops should REAPER refuse to add a track.
    for (int before = host.CountTracks(nullptr); before < *tracks; before = host.CountTracks(nullptr)) {
      host.InsertTrackAtIndex(before, true);
      if (host.CountTracks(nullptr) <= before) break;
    }
  }
  if (const json* select = member(request, "select"); select != nullptr) {
    if (const auto i = member_integer(*select, oversized, "select")) {
      // A number beyond any track selects none, as GetTrack finds none.
      const int index =
          static_cast<int>(i->within(0, std::numeric_limits<int>::max()).value_or(std::numeric_limits<int>::max()));
      MediaTrack* track = i->negative ? nullptr : host.GetTrack(nullptr, index);
      // No track to select: none selected, without handing REAPER a null track.
      if (track != nullptr) {
        host.SetOnlyTrackSelected(track);
      } else {
        host.Main_OnCommand(kUnselectAllTracks, 0);
      }
    }
  }
  if (const json* cursor = member(request, "cursor"); cursor != nullptr && cursor->is_number()) {
    host.SetEditCurPos(cursor->get<double>(), false, false);
  }
  if (const json* range = member(request, "time_sel"); range != nullptr) {
    double start = 0;
    double end = 0;
    const bool apply = range->is_null() || (range->is_array() && range->size() == 2);
    if (range->is_array() && range->size() == 2) {
      start = as_number((*range)[0]);
      end = as_number((*range)[1]);
    }
    if (apply) host.GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  }
  if (in_block) host.Undo_EndBlock2(nullptr, undo_point->get_ref<const std::string&>().c_str(), -1);
  return ok(state_snapshot());
}

std::string insert(const json& request) {
  const api::HostApi& host = api::host();
  const json* title = member(request, "title");
  const std::string undo_title =
      title != nullptr && title->is_string() ? title->get<std::string>() : "Insert media items";
  const json* items = member(request, "items");
  if (items == nullptr || !items->is_array()) return bad("items");
  struct Element {
    std::string file;
    int track;
    double pos;
  };
  std::vector<Element> elements;
  for (const json& e : *items) {
    const json* file = member(e, "file");
    if (file == nullptr || !file->is_string()) return bad("items[].file");
    const json* track = member(e, "track");
    const auto t = track != nullptr ? integer_of(*track, nullptr) : std::nullopt;
    const auto index = t ? t->within(std::numeric_limits<std::int32_t>::min(), kMaxTracks - 1) : std::nullopt;
    if (!index) return bad("items[].track");
    const json* pos = member(e, "pos");
    elements.push_back({file->get<std::string>(), std::max(0, static_cast<int>(*index)), pos ? as_number(*pos) : 0.0});
  }
  host.Undo_BeginBlock2(nullptr);
  std::uint64_t inserted = 0;
  for (const Element& e : elements) {
    // Tracks are appended while the count still grows, so a huge track number cannot hang REAPER.
    for (int before = host.CountTracks(nullptr); before <= e.track; before = host.CountTracks(nullptr)) {
      host.InsertTrackAtIndex(before, true);
      if (host.CountTracks(nullptr) <= before) break;
    }
    PCM_source* source = host.PCM_Source_CreateFromFile(e.file.c_str());
    if (source == nullptr) continue;
    bool in_quarter_notes = false;
    const double length = host.GetMediaSourceLength(source, &in_quarter_notes);
    MediaTrack* track = host.GetTrack(nullptr, e.track);
    if (track == nullptr) {
      host.PCM_Source_Destroy(source);
      continue;
    }
    MediaItem* item = host.AddMediaItemToTrack(track);
    MediaItem_Take* take = item != nullptr ? host.AddTakeToMediaItem(item) : nullptr;
    // The take's own source (if REAPER gave it one) is not destroyed by setting ours.
    PCM_source* previous = take != nullptr ? host.GetMediaItemTake_Source(take) : nullptr;
    if (take == nullptr || !host.SetMediaItemTake_Source(take, source)) {
      if (item != nullptr) host.DeleteTrackMediaItem(track, item);
      host.PCM_Source_Destroy(source);
      continue;
    }
    if (previous != nullptr && previous != source) host.PCM_Source_Destroy(previous);
    host.SetMediaItemInfo_Value(item, "D_POSITION", e.pos);
    host.SetMediaItemInfo_Value(item, "D_LENGTH", length);
    ++inserted;
  }
  host.Undo_EndBlock2(nullptr, undo_title.c_str(), -1);
  host.UpdateArrange();
  return ok({{"inserted", inserted}});
}

std::string select(const json& request, const protocol::OversizedIntegers& oversized) {
  const api::HostApi& host = api::host();
  const std::vector<MediaItem*> items = all_items();
  host.SelectAllMediaItems(nullptr, false);
  if (const json* wanted = member(request, "items"); wanted != nullptr && wanted->is_array()) {
    // Only the first element written too large is noted: it fails, and so does nothing after it.
    const auto large = oversized.first_elements.find("items");
    for (std::size_t k = 0; k < wanted->size(); ++k) {
      const bool noted = large != oversized.first_elements.end() && large->second.index == k;
      const auto index = integer_of((*wanted)[k], noted ? &large->second.literal : nullptr);
      if (!index || index->negative) return bad("items must be numbers");
      const auto at = index->within(0, static_cast<std::int64_t>(items.size()) - 1);
      if (!at) return bad("no item " + index->text());
      host.SetMediaItemSelected(items[static_cast<std::size_t>(*at)], true);
    }
  }
  host.UpdateArrange();
  return ok({{"selected", host.CountSelectedMediaItems(nullptr)}});
}

std::string set(const json& request, const protocol::OversizedIntegers& oversized) {
  const api::HostApi& host = api::host();
  const json* index_value = member(request, "index");
  const auto index = index_value != nullptr ? member_integer(*index_value, oversized, "index") : std::nullopt;
  if (!index || index->negative) return bad("index");
  const auto at = index->within(0, static_cast<std::int64_t>(host.CountMediaItems(nullptr)) - 1);
  if (!at) return bad("no item " + index->text());
  MediaItem* item = host.GetMediaItem(nullptr, static_cast<int>(*at));
  MediaItem_Take* take = host.GetActiveTake(item);
  // nlohmann's objects iterate in ascending order of the member names.
  if (const json* values = member(request, "item"); values != nullptr && values->is_object()) {
    for (const auto& [name, value] : values->items()) host.SetMediaItemInfo_Value(item, name.c_str(), as_number(value));
  }
  if (const json* values = member(request, "take"); take != nullptr && values != nullptr && values->is_object()) {
    for (const auto& [name, value] : values->items()) {
      host.SetMediaItemTakeInfo_Value(take, name.c_str(), as_number(value));
    }
  }
  host.UpdateArrange();
  return ok(nullptr);
}

std::string command(const json& request, const protocol::OversizedIntegers& oversized) {
  const api::HostApi& host = api::host();
  int id = 0;
  const json* number = member(request, "id");
  if (const auto integer = number != nullptr ? member_integer(*number, oversized, "id") : std::nullopt) {
    id = static_cast<int>(integer->low_32_bits());
  } else if (const json* name = member(request, "name"); name != nullptr && name->is_string()) {
    id = host.NamedCommandLookup(name->get_ref<const std::string&>().c_str());
  } else {
    return bad("id or name");
  }
  if (id == 0) return bad("unknown command");
  host.Main_OnCommand(id, 0);
  return ok({{"id", id}});
}

json extensions_menu_dump() {
  // Stored by the menu hook, which does nothing before the menu is ready.
  const auto menu = static_cast<HMENU>(core::extensions_menu());
  if (menu == nullptr) return nullptr;
  return menu_dump(menu, 0);
}

}  // namespace

nlohmann::json menu_dump(HMENU menu, int depth) {
  constexpr int kFollowedLevels = 3;
  json entries = json::array();
  const int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) {
    wchar_t text[512] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = static_cast<UINT>(std::size(text));
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
      entries.push_back({{"id", 0}, {"text", ""}});
      continue;
    }
    json entry = {{"id", static_cast<std::uint32_t>(item.wID)},
                  {"text", (item.fType & MFT_SEPARATOR) != 0 ? std::string("-") : support::narrow(text)}};
    if (item.hSubMenu != nullptr && depth != kFollowedLevels) entry["sub"] = menu_dump(item.hSubMenu, depth + 1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

nlohmann::json state_snapshot() {
  const api::HostApi& host = api::host();
  json actions = json::array();
  for (const char* action : kActions) {
    const std::string named = std::string("_") + action;
    const int id = host.NamedCommandLookup(named.c_str());
    actions.push_back({{"id", id}, {"name", text_of(host.kbd_getTextFromCmd(id, nullptr))}, {"named", named}});
  }
  json items = json::array();
  for (MediaItem* item : all_items()) items.push_back(item_entry(item));
  MediaTrack* selected = host.GetSelectedTrack(nullptr, 0);
  json undo_next = nullptr;
  if (const auto can_undo = api::optional_host().Undo_CanUndo2; can_undo != nullptr) {
    undo_next = text_of(can_undo(nullptr));
  }
  return {
      {"actions", std::move(actions)},
      {"cursor", finite_or_null(host.GetCursorPosition())},
      {"items", std::move(items)},
      {"menu", extensions_menu_dump()},
      {"project", api::current_project_file()},
      {"record_path", api::project_media_path()},
      {"selected_track", selected == nullptr
                             ? -1LL
                             : api::saturating_int(host.GetMediaTrackInfo_Value(selected, "IP_TRACKNUMBER")) - 1LL},
      {"status", status_text()},
      {"tracks", host.CountTracks(nullptr)},
      {"undo_next", std::move(undo_next)},
  };
}

std::string run_test_op(const nlohmann::json& request, const protocol::OversizedIntegers& oversized) {
  if (!api::host_available()) return error_answer(ErrorCode::HostError, "API not loaded");
  const json* op_value = member(request, "op");
  const std::string op = op_value != nullptr && op_value->is_string() ? op_value->get<std::string>() : "";
  if (op == "test_state") return ok(state_snapshot());
  if (op == "test_prep") return prep(request, oversized);
  if (op == "test_insert") return insert(request);
  if (op == "test_select") return select(request, oversized);
  if (op == "test_set") return set(request, oversized);
  if (op == "test_command") return command(request, oversized);
  return bad("unknown test op " + op);
}

}  // namespace tavrel::ops
