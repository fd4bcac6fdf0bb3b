#pragma once
// The "send" operation: copies on the connection thread, then one main-thread job that puts
// the sounds into the project as one undo step "Tavrel: send".
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "place/send_model.h"

namespace tavrel::place {

inline constexpr std::string_view kUndoName = "Tavrel: send";

// A sound that got its copy: its index in SendRequest::items and the path REAPER opens.
struct CopiedItem {
  std::size_t index = 0;
  std::string open_path;
};

// Connection thread: the whole operation, from the payload to the answer text.
std::string run_send(const nlohmann::json& payload, std::vector<ReadItem>* items = nullptr);

// Main thread: opens, checks and places the copied sounds; returns the completed result.
SendResult place_sounds(const SendRequest& request, const std::vector<CopiedItem>& copied, SendResult result);

}  // namespace tavrel::place
