#pragma once
// Sounds into items the user already placed: a new take of each selected item, or the source of
// its active take replaced. Main thread only.
#include <optional>
#include <vector>

#include "place/item.h"
#include "protocol/send_model.h"

namespace tavrel::place {

// The first sound into the first selected item and so on, the sounds starting again from the
// first when there are more items; one undo step named after the mode, then the peaks. Sounds
// that find no item fail with "no selected item".
void place_into_selected_items(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result);

class LoudnessStep;
class LibraryLabels;

// One sound into one item as the mode says: a new active take, or the active take's source
// replaced (a new take for an item without one); counts the take in result.placed. The step
// is told of every change REAPER made; use counts the items that got this sound before, from 0.
void place_into(MediaItem* item, PreparedSound& sound, std::size_t use, PlaceMode mode, SendUndoStep& step,
                SendResult& result, std::vector<MediaItem_Take*>& created, LibraryLabels& labels);

// After the sounds went into items (items[i] got prepared[i % n]): each take made as loud as
// its item's active take played before (before[i], where its sound asks to match), or meeting
// its sound's target.
void match_or_meet(const SendOptions& options, const std::vector<MediaItem*>& items,
                   const std::vector<std::optional<double>>& before, const std::vector<PreparedSound>& prepared,
                   LoudnessStep& loudness);

}  // namespace tavrel::place
