#pragma once
// The "send" operation: copies on the connection thread, then one main-thread job that puts
// the sounds into the project as one undo step "Tavrel: send", or replaces REAPER's insert of
// a drop with them.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "place/placement.h"
#include "protocol/send_model.h"

namespace tavrel::ops {

// Connection thread: the whole operation, from the payload to the answer text.
std::string run_send(const nlohmann::json& payload, place::ReadItems* items = nullptr);

// Main thread: opens, checks and places the copied sounds; returns the completed result.
place::SendResult place_sounds(const place::SendRequest& request, const std::vector<place::CopiedItem>& copied,
                               place::SendResult result);

}  // namespace tavrel::ops
