// The two exports REAPER and tools look up by name.
#include "core/entry.h"

extern "C" __declspec(dllexport) int ReaperPluginEntry(HINSTANCE instance, reaper_plugin_info_t* rec) {
  return tavrel::core::plugin_entry(instance, rec);
}

extern "C" __declspec(dllexport) const char* reaper_tavrel_build_info() { return tavrel::core::build_info(); }
