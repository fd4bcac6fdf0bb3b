#pragma once
// The first stage of dispatch: each operation's own members, checked before anything runs.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json_reader.h"
#include "protocol/reroll_request.h"
#include "protocol/refresh_request.h"
#include "protocol/send_model.h"
#include "protocol/sound_requests.h"

namespace tavrel::protocol {

struct HelloRequest {
  std::optional<std::string> launcher_path;  // "tavrel_cli" when it is a string
};
// Like "hello", it never fails its member checks: it has no members of its own.
struct CapabilitiesRequest {};
struct SendRequestEnvelope {
  nlohmann::json payload;  // an object
  // payload.items' elements as read_request read them; nothing = they are in payload.
  std::optional<place::ReadItems> items;
};
struct DropArmRequest {
  std::optional<std::string> arm;
  std::optional<nlohmann::json> items;    // an array when present
  std::optional<nlohmann::json> options;  // any value when present
};
struct DropCopiesRequest {
  std::string arm;
};
struct DropDisarmRequest {
  std::string arm;
};
struct DropPointClassRequest {
  std::int32_t x;
  std::int32_t y;
};
struct TestRequest {
  std::string op;
  nlohmann::json request;       // the whole request object
  OversizedIntegers oversized;  // its integers too large for the tree
};

using OpRequest =
    std::variant<HelloRequest, CapabilitiesRequest, SendRequestEnvelope, DropArmRequest, DropCopiesRequest,
                 DropDisarmRequest, DropPointClassRequest, TestRequest, UsedIdsRequest, ShowInProjectRequest,
                 RelinkRequest, ManifestRequest, RerollRequest, RefreshRequest>;

// The operation name is matched exactly. The error is the bad_request message.
std::expected<OpRequest, std::string> parse_op_request(const std::string& op, nlohmann::json request);

// 1 to 256 bytes, no character below U+0020 nor in U+007F..U+009F (the text is valid UTF-8).
bool is_valid_arm_name(const std::string& name);

}  // namespace tavrel::protocol
