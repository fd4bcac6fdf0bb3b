/*
 * Turns values, strings and errors into the JSON text of answers. error_answer goes through
 * write_answer, while json_string escapes valid text by hand and must stay byte for byte in step
 * with it.
 */
#include "protocol/answer.h"

#include <fmt/format.h>

#include <iterator>

#include "support/utf8.h"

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

std::string json_string(std::string_view text) {
  if (!support::is_valid_utf8(text)) return write_answer(std::string(text));  // replaced as in any answer
  std::string out;
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string error_answer(ErrorCode code, std::string_view message) {
  return write_answer({{"code", wire_text(code)}, {"message", message}, {"ok", false}});
}

}  // namespace tavrel::protocol
