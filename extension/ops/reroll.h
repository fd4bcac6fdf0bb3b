#pragma once
// "reroll": the items of a spotted family get another sound of it, their sources swapped as
// "replace_source" swaps them, as one undo step "Tavrel: re-roll".
#include <string>
#include <string_view>

#include "protocol/reroll_request.h"

namespace tavrel::ops {

inline constexpr std::string_view kRerollUndoName = "Tavrel: re-roll";

// Connection thread: the whole operation, from the request to the answer text.
std::string run_reroll(const protocol::RerollRequest& request);

}  // namespace tavrel::ops
