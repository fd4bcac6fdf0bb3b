#include "protocol/envelope.h"

#include <fmt/format.h>

#include "protocol/answer.h"
#include "protocol/json_reader.h"

namespace tavrel::protocol {

std::string handle_request(std::string_view line, const Dispatcher& dispatch) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  auto parsed = read_json(line);
  if (!parsed) return error_answer(ErrorCode::BadRequest, "not JSON: " + parsed.error());
  nlohmann::json& request = *parsed;
  if (!request.is_object()) return error_answer(ErrorCode::BadRequest, "the request must be a JSON object");

  // Only a non-negative integer counts: "1", 1.0, -1 and null are all "missing".
  const auto v = request.find("v");
  const bool non_negative_integer =
      v != request.end() && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
  if (!non_negative_integer) return error_answer(ErrorCode::BadRequest, "missing protocol version \"v\"");
  const auto version = v->get<std::uint64_t>();
  if (version != kProtocolVersion) {
    return error_answer(ErrorCode::UnsupportedVersion,
                        fmt::format("protocol version {} is not supported (this extension speaks {}); update the "
                                    "Tavrel REAPER extension",
                                    version, kProtocolVersion));
  }

  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return error_answer(ErrorCode::BadRequest, "missing \"op\"");
  const std::string name = op->get<std::string>();
  return dispatch(name, std::move(request));
}

}  // namespace tavrel::protocol
