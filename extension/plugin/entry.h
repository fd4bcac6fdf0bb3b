#pragma once
#include <windows.h>

#include "api/reaper_abi.h"

namespace tavrel::plugin {

// ReaperPluginEntry's body: load with a record (1 = stay loaded, 0 = refuse), unload without.
int plugin_entry(HINSTANCE instance, reaper_plugin_info_t* rec) noexcept;

// "REAPER_TAVREL_BUILD v0.7.4 <tag>": a static text, the same pointer on every call.
const char* build_info() noexcept;

}  // namespace tavrel::plugin
