#pragma once
// The three drag-and-drop operations: "drop_arm" snapshots the project and starts the copies,
// "drop_copies" reports them, "drop_disarm" ends an unused arm and deletes the copies it made
// that nothing uses. Connection thread; the dispatch has checked the members already.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrel::ops {

// items: an array or none, let go of once read; options: any value or nullptr.
std::string drop_arm(const std::optional<std::string>& arm, std::optional<nlohmann::json> items,
                     const nlohmann::json* options);
std::string drop_copies(const std::string& arm);
std::string drop_disarm(const std::string& arm);

}  // namespace tavrel::ops
