#pragma once
// The two answer shapes of the pipe protocol and how every answer is written.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrel::protocol {

inline constexpr int kProtocolVersion = 1;

enum class ErrorCode { BadRequest, UnsupportedVersion, Busy, ForbiddenDestination, HostError, Internal };

std::string_view wire_text(ErrorCode code);

// Compact JSON, members in ascending byte order of their names, never a line feed inside.
// Text that is not valid UTF-8 is replaced rather than failing the answer.
std::string write_answer(const nlohmann::json& value);

// {"code":…,"message":…,"ok":false}
std::string error_answer(ErrorCode code, std::string_view message);

}  // namespace tavrel::protocol
