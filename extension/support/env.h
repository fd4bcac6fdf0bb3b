#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::support {

// The variable's value as UTF-8 (unpaired UTF-16 halves become U+FFFD), or nothing when unset.
// Read from the process environment block, so it sees SetEnvironmentVariableW.
std::optional<std::string> env_var(std::wstring_view name);

}  // namespace tavrel::support
