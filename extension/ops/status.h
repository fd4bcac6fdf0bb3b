#pragma once
// The Extensions menu's status line, from what it depends on. Pure.
#include <cstdint>
#include <optional>
#include <string>

namespace tavrel::ops {

inline constexpr std::int64_t kConnectedFor = 90;  // seconds after the last valid request

// now and last_contact are Unix seconds (last_contact 0 = never).
std::string status_line(const std::string& api_error, const std::optional<std::string>& endpoint_problem,
                        std::int64_t last_contact, std::int64_t now);

// The same with the process's own state and clock (Windows side).
std::string status_text();

}  // namespace tavrel::ops
