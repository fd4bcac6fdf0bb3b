#include "protocol/sound_requests.h"

#include <fmt/format.h>

#include "protocol/send_model.h"
#include "support/win_path.h"

namespace tavrel::protocol {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool non_empty_string(const nlohmann::json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

}  // namespace

std::expected<ShowInProjectRequest, std::string> read_show_in_project(const nlohmann::json& request) {
  const nlohmann::json* id = member(request, "id");
  if (!non_empty_string(id)) return std::unexpected("show_in_project needs a non-empty \"id\" string");
  return ShowInProjectRequest{id->get<std::string>()};
}

std::expected<RelinkRequest, std::string> read_relink(nlohmann::json request) {
  constexpr const char* kPairs = "relink needs \"pairs\": an array of objects with a non-empty \"id\" and a \"path\" string";
  const nlohmann::json* pairs = member(request, "pairs");
  if (pairs == nullptr || !pairs->is_array()) return std::unexpected(kPairs);
  RelinkRequest relink;
  for (const nlohmann::json& pair : *pairs) {
    if (!pair.is_object()) return std::unexpected(kPairs);
    const nlohmann::json* id = member(pair, "id");
    const nlohmann::json* path = member(pair, "path");
    if (!non_empty_string(id) || path == nullptr || !path->is_string()) return std::unexpected(kPairs);
    if (support::longer_than_a_windows_path(path->get_ref<const std::string&>())) {
      return std::unexpected(place::too_long_member(fmt::format("pairs[{}].path", relink.pairs.size())));
    }
    relink.pairs.push_back({id->get<std::string>(), path->get<std::string>()});
  }
  if (auto options = request.find("options"); options != request.end()) relink.options = std::move(*options);
  return relink;
}

}  // namespace tavrel::protocol
