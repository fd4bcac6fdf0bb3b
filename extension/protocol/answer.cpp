#include "protocol/answer.h"

namespace tavrel::protocol {

std::string_view wire_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::BadRequest:
      return "bad_request";
    case ErrorCode::UnsupportedVersion:
      return "unsupported_version";
    case ErrorCode::Busy:
      return "busy";
    case ErrorCode::ForbiddenDestination:
      return "forbidden_destination";
    case ErrorCode::HostError:
      return "host_error";
    case ErrorCode::Internal:
      break;
  }
  return "internal";
}

std::string write_answer(const nlohmann::json& value) {
  // The default object type is an ordered map keyed by std::string: byte order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_answer(ErrorCode code, std::string_view message) {
  return write_answer({{"code", wire_text(code)}, {"message", message}, {"ok", false}});
}

}  // namespace tavrel::protocol
