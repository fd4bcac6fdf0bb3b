#pragma once
// The requests about the library sounds a project uses: "used_ids", "show_in_project",
// "relink" and "manifest". Pure: their members checked before anything runs.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::protocol {

struct UsedIdsRequest {};
struct ManifestRequest {};
struct ShowInProjectRequest {
  std::string id;  // not empty
};
struct RelinkPair {
  std::string id;    // not empty
  std::string path;  // as sent; checked like a send's path when it is used
  bool operator==(const RelinkPair&) const = default;
};
struct RelinkRequest {
  std::vector<RelinkPair> pairs;
  std::optional<nlohmann::json> options;  // any value when present, read like a send's
};

// The error is the bad_request message.
std::expected<ShowInProjectRequest, std::string> read_show_in_project(const nlohmann::json& request);
std::expected<RelinkRequest, std::string> read_relink(nlohmann::json request);

}  // namespace tavrel::protocol
