/*
 * Builds the message and hint for each launcher failure, plus one warning line, by joining fixed
 * phrases with the caller's details. The failure builders add no "tavrel: " prefix or line feed,
 * since error_stderr_lines and error_json_line put the framing around them later.
 */
#include "launcher/error_texts.h"

#include <cstdint>
#include <initializer_list>

namespace launcher {
namespace {

// The views need to last only for this call, because their bytes are copied into the result;
// temporaries in the caller's list will do.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace

LauncherError own_path_unknown(std::string_view os_error) {
  return {
      concat({"Could not start Tavrel: the location of ", kLauncherName, " could not be determined (", os_error, ")"}),
      concat({"Run ", kLauncherName, " by its full path."})};
}

LauncherError ctrl_c_unwatched(std::string_view os_error) {
  return {concat({"Could not start Tavrel: could not watch Ctrl+C (", os_error, ")"}),
          "Run the command again. If this keeps happening, restart the terminal."};
}

LauncherError job_not_prepared(std::string_view os_error) {
  return {concat({"Could not start Tavrel: could not prepare to stop it together with tavrel-cli (", os_error, ")"}),
          "Run the command again. If this keeps happening, restart the computer."};
}

LauncherError child_not_found(std::string_view child_path) {
  return {
      concat({"Could not start Tavrel: ", kChildName, " was not found next to ", kLauncherName, " (", child_path, ")"}),
      concat({"Keep ", kLauncherName, " in the same folder as ", kChildName, ", or reinstall Tavrel."})};
}

LauncherError child_not_started(std::string_view child_path, std::string_view os_error) {
  return {concat({"Could not start Tavrel (", child_path, "): ", os_error}),
          concat({"Check that ", kChildName,
                  " can run on this computer (for example, that security software does not block it), or "
                  "reinstall Tavrel."})};
}

LauncherError lost_track(std::string_view os_error) {
  return {concat({"Lost track of Tavrel while waiting for it to finish: ", os_error}), "Run the command again."};
}

// Unlike the failures, this text carries its own prefix and line feed, because run hands it
// straight to write_stderr.
std::string tie_warning(std::string_view os_error) {
  return concat({"tavrel: warning: could not tie ", kChildName, " to ", kLauncherName, " (", os_error, "); if ",
                 kLauncherName, " is stopped or its window is closed before the command finishes, ", kChildName,
                 " may keep running\n"});
}

std::string os_error_text(std::string_view system_message, std::uint32_t code) {
  // Trailing line breaks and blanks go, so that the code can follow on the same line: "Access is
  // denied.\r\n" with code 5 becomes "Access is denied. (os error 5)".
  while (!system_message.empty()) {
    const char last = system_message.back();
    if (last != '\r' && last != '\n' && last != ' ' && last != '\t') break;
    system_message.remove_suffix(1);
  }
  const std::string number = std::to_string(code);
  // A message that was empty or all blanks still gives readable text: code 5 yields "Unknown error
  // 5 (os error 5)".
  if (system_message.empty()) return concat({"Unknown error ", number, " (os error ", number, ")"});
  return concat({system_message, " (os error ", number, ")"});
}

}  // namespace launcher
