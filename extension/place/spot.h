#pragma once
// A spot: one sound of a family on each event (markers, regions, the selected items' snap points,
// the grid, a fixed spacing, or the edit cursor), chosen and varied as the options say, as one
// undo step "Tavrel: spot". Main thread only.
#include <optional>
#include <string_view>
#include <vector>

#include "place/item.h"
#include "protocol/send_model.h"

namespace tavrel::place {

inline constexpr std::string_view kSpotUndoName = "Tavrel: spot";

// Where a spot's round robin goes on: the project's extended state, per family.
inline constexpr const char* kExtStateName = "Tavrel";
std::string round_robin_key(std::string_view family);

// The events of the project the options name, read from REAPER; warnings get a cut list.
std::vector<double> spot_events(const SpotOptions& spot, std::vector<std::string>& warnings);

// Places the prepared sounds (the family, in request order) on the events. Nothing without an
// event ("no events to spot on") or a sound.
void place_spot(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result);

// The index in payload.items a spotted item's P_EXT:tavrel_pick holds, if it holds one.
std::optional<std::size_t> pick_of(MediaItem* item);

}  // namespace tavrel::place
