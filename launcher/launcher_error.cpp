/*
 * Formats one LauncherError as a JSON line or as two plain lines, with the same code in both. The
 * JSON form passes each text through json_string, so quotes and path backslashes cannot break the
 * line.
 */
#include "launcher/launcher_error.h"

#include "launcher/json_string.h"

namespace launcher {
namespace {
constexpr std::string_view kCode = "internal";
}

std::string error_json_line(const LauncherError& error) {
  std::string line = R"({"api_version":1,"error":{"code":)";
  line += json_string(kCode);
  line += R"(,"hint":)";
  line += json_string(error.hint);
  line += R"(,"message":)";
  line += json_string(error.message);
  line += "},\"ok\":false}\n";
  return line;
}

std::string error_stderr_lines(const LauncherError& error) {
  std::string text = "tavrel: ";
  text += error.message;
  text += " (";
  text += kCode;
  text += ")\ntavrel: hint: ";
  text += error.hint;
  text += "\n";
  return text;
}

}  // namespace launcher
