#pragma once
// Sounds into items the user already placed: a new take of each selected item, or the source of
// its active take replaced. Main thread only.
#include <vector>

#include "place/item.h"
#include "protocol/send_model.h"

namespace tavrel::place {

// The first sound into the first selected item and so on, the sounds starting again from the
// first when there are more items; one undo step named after the mode, then the peaks. Sounds
// that find no item fail with "no selected item".
void place_into_selected_items(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result);

}  // namespace tavrel::place
