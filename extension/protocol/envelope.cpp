#include "protocol/envelope.h"

#include <fmt/format.h>

#include "protocol/answer.h"
#include "protocol/json_reader.h"

namespace tavrel::protocol {
namespace {

std::string unsupported_version(std::string_view version) {
  return error_answer(ErrorCode::UnsupportedVersion,
                      fmt::format("protocol version {} is not supported (this extension speaks {}); update the "
                                  "Tavrel REAPER extension",
                                  version, kProtocolVersion));
}

}  // namespace

std::string handle_request(std::string_view line, const Dispatcher& dispatch) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  OversizedIntegers oversized;
  auto parsed = read_json(line, &oversized);
  if (!parsed) return error_answer(ErrorCode::BadRequest, "not JSON: " + parsed.error());
  nlohmann::json& request = *parsed;
  if (!request.is_object()) return error_answer(ErrorCode::BadRequest, "the request must be a JSON object");

  // Only a non-negative integer counts: "1", 1.0, -1 and null are all "missing". One too
  // large for 64 bits is still an integer, and not 1.
  const auto v = request.find("v");
  if (const auto big = oversized.find("v");
      v != request.end() && big != oversized.end() && !big->second.starts_with('-')) {
    return unsupported_version(big->second);
  }
  const bool non_negative_integer =
      v != request.end() && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
  if (!non_negative_integer) return error_answer(ErrorCode::BadRequest, "missing protocol version \"v\"");
  const auto version = v->get<std::uint64_t>();
  if (version != kProtocolVersion) return unsupported_version(std::to_string(version));

  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return error_answer(ErrorCode::BadRequest, "missing \"op\"");
  const std::string name = op->get<std::string>();
  return dispatch(name, std::move(request));
}

}  // namespace tavrel::protocol
