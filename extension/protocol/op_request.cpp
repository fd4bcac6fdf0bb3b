#include "protocol/op_request.h"

#include <limits>

namespace tavrel::protocol {
namespace {

std::optional<std::int32_t> as_int32(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(v);
    }
  }
  return std::nullopt;  // fractions, exponents, other types
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool is_valid_arm_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::expected<OpRequest, std::string> parse_op_request(const std::string& op, nlohmann::json request) {
  if (op == "send") {
    auto payload = request.find("payload");
    if (payload == request.end() || !payload->is_object()) return std::unexpected("send needs a \"payload\" object");
    return SendRequestEnvelope{std::move(*payload)};
  }
  if (op == "hello") {
    HelloRequest hello;
    if (const auto* path = member(request, "tavrel_cli"); path != nullptr && path->is_string()) {
      hello.launcher_path = path->get<std::string>();
    }
    return hello;
  }
  if (op == "capabilities") return CapabilitiesRequest{};
  if (op == "drop_arm") {
    DropArmRequest arm;
    if (const auto* name = member(request, "arm"); name != nullptr && !name->is_null()) {
      if (!name->is_string() || !is_valid_arm_name(name->get_ref<const std::string&>())) {
        return std::unexpected("drop_arm \"arm\" must be a short non-empty string");
      }
      arm.arm = name->get<std::string>();
    }
    if (auto items = request.find("items"); items != request.end() && !items->is_null()) {
      if (!items->is_array()) return std::unexpected("drop_arm \"items\" must be an array");
      arm.items = std::move(*items);
    }
    if (auto options = request.find("options"); options != request.end()) arm.options = std::move(*options);
    return arm;
  }
  if (op == "drop_disarm" || op == "drop_copies") {
    const auto* name = member(request, "arm");
    if (name == nullptr || !name->is_string()) return std::unexpected(op + " needs an \"arm\" string");
    if (op == "drop_copies") return DropCopiesRequest{name->get<std::string>()};
    return DropDisarmRequest{name->get<std::string>()};
  }
  if (op == "drop_point_class") {
    const auto* x = member(request, "x");
    const auto* y = member(request, "y");
    const auto xi = x != nullptr ? as_int32(*x) : std::nullopt;
    const auto yi = y != nullptr ? as_int32(*y) : std::nullopt;
    if (!xi || !yi) return std::unexpected("drop_point_class needs integer \"x\" and \"y\"");
    return DropPointClassRequest{*xi, *yi};
  }
  if (op == "used_ids") return UsedIdsRequest{};
  if (op == "manifest") return ManifestRequest{};
  if (op == "show_in_project") return read_show_in_project(request);
  if (op == "relink") return read_relink(std::move(request));
  if (op == "reroll") return read_reroll(std::move(request));
  if (op == "refresh") return read_refresh(request);
  if (op.starts_with("test_")) return TestRequest{op, std::move(request), {}};
  return std::unexpected("unknown op \"" + op + "\"");
}

}  // namespace tavrel::protocol
