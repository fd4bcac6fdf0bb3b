#pragma once
// The settings file's text: {"tavrel_cli":"<absolute path of tavrel-cli.exe>"}.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::library {

inline constexpr std::string_view kLauncherKey = "tavrel_cli";

// The stored launcher path, or nothing when the text is not JSON, not an object, has no
// string "tavrel_cli", or that string is not an absolute Windows path. Never throws.
std::optional<std::string> read_launcher_setting(std::string_view text);

// The text a write puts in the file: compact, the one member, no final line feed.
std::string launcher_setting_text(std::string_view path);

}  // namespace tavrel::library
