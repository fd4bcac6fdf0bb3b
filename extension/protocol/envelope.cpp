#include "protocol/envelope.h"

#include <fmt/format.h>

#include <expected>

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

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The envelope's checks on the parsed request; the operation's name, or the error answer.
std::expected<std::string, std::string> check_envelope(const nlohmann::json& request,
                                                       const OversizedIntegers& oversized) {
  if (!request.is_object())
    return std::unexpected(error_answer(ErrorCode::BadRequest, "the request must be a JSON object"));

  // Only a non-negative integer counts: "1", 1.0, -1 and null are all "missing". One too
  // large for 64 bits is still an integer, and not 1.
  const auto v = request.find("v");
  if (const auto big = oversized.members.find("v");
      v != request.end() && big != oversized.members.end() && !big->second.starts_with('-')) {
    return std::unexpected(unsupported_version(big->second));
  }
  const bool non_negative_integer =
      v != request.end() && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
  if (!non_negative_integer)
    return std::unexpected(error_answer(ErrorCode::BadRequest, "missing protocol version \"v\""));
  const auto version = v->get<std::uint64_t>();
  if (version != kProtocolVersion) return std::unexpected(unsupported_version(std::to_string(version)));

  const auto op = request.find("op");
  if (op == request.end() || !op->is_string())
    return std::unexpected(error_answer(ErrorCode::BadRequest, "missing \"op\""));
  return op->get<std::string>();
}

}  // namespace

std::string handle_request(std::string_view line, const Dispatcher& dispatch, const std::function<void()>& read) {
  OversizedIntegers oversized;
  auto parsed = read_json(without_line_end(line), &oversized);
  if (read) read();
  if (!parsed) return error_answer(ErrorCode::BadRequest, "not JSON: " + parsed.error());
  auto name = check_envelope(*parsed, oversized);
  if (!name) return std::move(name.error());
  return dispatch(*name, std::move(*parsed));
}

std::string handle_line(std::string_view line, const RequestDispatcher& dispatch, bool valid_utf8,
                        const std::function<void()>& read) {
  auto parsed = read_request(without_line_end(line), valid_utf8);
  if (read) read();
  if (!parsed) return error_answer(ErrorCode::BadRequest, "not JSON: " + parsed.error());
  auto name = check_envelope(parsed->tree, parsed->oversized);
  if (!name) return std::move(name.error());
  return dispatch(*name, std::move(*parsed));
}

}  // namespace tavrel::protocol
