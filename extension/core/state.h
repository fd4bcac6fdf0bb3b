#pragma once
// Process-wide state shared by several parts of the extension. Each value lives for the
// whole process and is never freed at unload.
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_version.h"

namespace tavrel::core {

// The project's one version ("hello", the load log line, the build information text).
inline constexpr std::string_view kVersion = TAVREL_VERSION_TEXT;

// Set at the first step of unload and never cleared: nothing queues main-thread work after it.
bool shutting_down();
void set_shutting_down();

// REAPER's version text; unset when the host is too old (load stops before reading it).
std::optional<std::string> reaper_version();
void set_reaper_version(std::string version);

// REAPER's resource folder, absent when REAPER gives none.
std::optional<std::string> resource_path();
void set_resource_path(std::string path);

// Test operations answer only when TAVREL_REAPER_EXT_TEST is exactly "1" at load.
bool test_mode();
void set_test_mode(bool on);

// The Extensions menu (an HMENU) REAPER handed to the menu hook last, to build it or before
// showing it; null before that. Read only by the test operations.
void* extensions_menu();
void set_extensions_menu(void* menu);

// Why the pipe endpoint is not serving, shown in the Extensions menu.
std::optional<std::string> endpoint_problem();
void set_endpoint_problem(std::string problem);

}  // namespace tavrel::core
