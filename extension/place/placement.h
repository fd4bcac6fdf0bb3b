#pragma once
// Putting copied sounds into the project: each opened and checked, then placed from the edit
// cursor as one undo step "Tavrel: send". Main thread only.
#include <cstddef>
#include <string>
#include <vector>

#include "place/item.h"
#include "place/layout.h"
#include "protocol/send_model.h"

namespace tavrel::place {

// A sound that got its copy: its index in SendRequest::items and the path REAPER opens.
struct CopiedItem {
  std::size_t index = 0;
  std::string open_path;
};

// Opens each copied sound and checks its length and range; a sound that fails is added to
// result.failed. Every source no take took is released when the sounds go away.
std::vector<PreparedSound> prepare_sounds(const SendRequest& request, const std::vector<CopiedItem>& copied,
                                          SendResult& result);

// Places the prepared sounds on the selected track (or a new one) from the edit cursor as one
// undo step, then starts their peaks. Nothing happens without a sound.
void place_prepared(const SendRequest& request, std::vector<PreparedSound>& prepared, SendResult& result);

// Appends a track at the end of the project; false when the count did not grow.
bool append_track();

// What each track of the project holds, by track index.
std::vector<std::vector<Span>> occupied_tracks();

}  // namespace tavrel::place
