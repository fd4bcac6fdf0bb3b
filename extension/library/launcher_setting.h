#pragma once
// Where tavrel-cli.exe lives: the path Tavrel last reported in "hello" (kept for this
// process) and the settings file in REAPER's UserPlugins folder (kept across starts, so the
// actions work before Tavrel connects).
#include <optional>
#include <string>

namespace tavrel::library {

// <resource path>\UserPlugins\reaper_tavrel.json; nothing while REAPER's resource folder is
// unknown.
std::optional<std::string> settings_path();

// Stores the path in the settings file, unless the file already holds the same path. The file
// is replaced whole through reaper_tavrel.json.tmp, so a reader never sees half of it; a
// failure is logged and leaves the old file. The UserPlugins folder is never created.
void write_launcher_setting(const std::string& path);

// Remembers the path Tavrel reported; true when it differs as a path from the one remembered
// before, or none was. The new spelling is kept either way. The caller has checked that the
// path is absolute.
bool remember_launcher_path(const std::string& path);
std::optional<std::string> remembered_launcher_path();

// Main thread. The remembered path, else the one in the settings file; without either, tells
// the user why in a message box and gives nothing.
std::optional<std::string> find_launcher();

}  // namespace tavrel::library
