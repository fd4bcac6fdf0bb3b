#pragma once
// The launcher's own failure texts. os_error is the system's text for an error code as
// os_error_text() shapes it.
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/launcher_error.h"

namespace launcher {

inline constexpr std::string_view kLauncherName = "tavrel-cli.exe";
inline constexpr std::string_view kChildName = "tavrel.exe";

LauncherError own_path_unknown(std::string_view os_error);
LauncherError ctrl_c_unwatched(std::string_view os_error);
LauncherError job_not_prepared(std::string_view os_error);
LauncherError child_not_found(std::string_view child_path);
LauncherError child_not_started(std::string_view child_path, std::string_view os_error);
LauncherError lost_track(std::string_view os_error);

// The standard-error line (with its line feed) when the child could not be tied to the job;
// only a warning, the run goes on.
std::string tie_warning(std::string_view os_error);

// "<system message> (os error <code>)", without the line break the system appends.
std::string os_error_text(std::string_view system_message, std::uint32_t code);

}  // namespace launcher
