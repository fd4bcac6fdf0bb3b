#include "protocol/refresh_request.h"

#include <set>

namespace tavrel::protocol {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::expected<RefreshRequest, std::string> read_refresh(const nlohmann::json& request) {
  const nlohmann::json* items = member(request, "items");
  if (items == nullptr) {
    if (const nlohmann::json* payload = member(request, "payload"); payload != nullptr && payload->is_object()) {
      items = member(*payload, "items");
    }
  }
  if (items == nullptr || !items->is_array()) return std::unexpected(kRefreshItems);
  RefreshRequest out;
  std::set<std::string, std::less<>> seen;
  for (const nlohmann::json& entry : *items) {
    const nlohmann::json* id = entry.is_object() ? member(entry, "id") : nullptr;
    const nlohmann::json* meta = entry.is_object() ? member(entry, "meta") : nullptr;
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty() || meta == nullptr ||
        !meta->is_object()) {
      return std::unexpected(kRefreshItems);
    }
    if (!seen.insert(id->get<std::string>()).second) continue;
    out.items.push_back({id->get<std::string>(), place::read_meta_fields(*meta, nullptr)});
  }
  return out;
}

}  // namespace tavrel::protocol
