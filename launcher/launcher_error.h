#pragma once
// A failure of the launcher itself and the two ways it is reported: one JSON line on standard
// output for programs, two human lines on standard error.
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

struct LauncherError {
  std::string message;
  std::string hint;
};

// {"api_version":1,"error":{"code":"internal","hint":…,"message":…},"ok":false} and a line
// feed; the key order is fixed because readers may compare the line as text.
std::string error_json_line(const LauncherError& error);

// "tavrel: <message> (internal)" and "tavrel: hint: <hint>", each ended by a line feed.
std::string error_stderr_lines(const LauncherError& error);

// Exit code for every failure of the launcher itself.
inline constexpr std::uint32_t kExitLauncherFailed = 5;
// STATUS_CONTROL_C_EXIT: Ctrl+C came before the child started, or the child had to be stopped.
inline constexpr std::uint32_t kExitControlC = 0xC000013A;

}  // namespace launcher
