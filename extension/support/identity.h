#pragma once
#include <windows.h>

#include <expected>
#include <string>

namespace tavrel::support {

// The current user's SID in string form (S-1-5-21-...), read from the process token.
std::expected<std::string, DWORD> current_user_sid();

// Whether the process token says it runs elevated.
std::expected<bool, DWORD> process_elevated();

}  // namespace tavrel::support
