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

// One string exactly as write_answer writes it, quotes included; for answers put together by
// hand where building a value tree would cost more than the rest of the answer.
std::string json_string(std::string_view text);

// {"code":…,"message":…,"ok":false}
std::string error_answer(ErrorCode code, std::string_view message);

}  // namespace tavrel::protocol
