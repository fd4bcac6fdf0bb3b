#pragma once
// The "send" operation: copies on the connection thread, then one main-thread job that puts
// the sounds into the project as one undo step "Tavrel: send", or replaces REAPER's insert of
// a drop with them.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "copy/copies.h"
#include "place/placement.h"
#include "protocol/send_model.h"

namespace tavrel::ops {

// Connection thread: the whole operation, from the payload to the answer text.
std::string run_send(const nlohmann::json& payload, place::ReadItems* items = nullptr);

// Main thread: opens, checks and places the copied sounds; returns the completed result. With
// played, adds the files that a take now plays.
place::SendResult place_sounds(const place::SendRequest& request, const std::vector<place::CopiedItem>& copied,
                               place::SendResult result, std::vector<std::string>* played = nullptr);

// Connection thread: remembers, as played, the copies of the cache that a take now plays.
void remember_placed(const copy::CopyCache& cache, const std::vector<std::string>& played);

}  // namespace tavrel::ops
