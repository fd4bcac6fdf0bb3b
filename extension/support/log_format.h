#pragma once
// The pure half of the diagnostic log: how a line and the log folder's name look.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::support {

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view bytes);

// Seconds since 1970 with exactly three decimals, from a Windows file time (100 ns since
// 1601). The value goes through a double first, as the log has always done; a time
// before 1970 reads "0.000".
std::string format_log_time(std::int64_t filetime_100ns);

// "[reaper_tavrel <time>] <message>\n"; the message is kept as it is, line feeds included.
std::string format_log_entry(std::string_view time, std::string_view message);

inline constexpr std::size_t kOutsideTextMax = 1024;

// "tavrel-reaper", or "tavrel-reaper-" + 16 hex digits of FNV-1a of the pipe variable when
// it is set and not empty.
std::string log_folder_name(std::string_view sock_variable);

// Text that comes from outside (a client's path, a ticket) made safe for one log line:
// control characters escaped (\n, \r, \t, \xNN), invalid UTF-8 replaced, and cut after
// max_bytes on a character boundary, saying how long it was.
std::string outside_text(std::string_view text, std::size_t max_bytes = kOutsideTextMax);

inline constexpr std::string_view kLogFileName = "ext.log";
inline constexpr std::uint64_t kLogTruncateAbove = 1'048'576;

}  // namespace tavrel::support
