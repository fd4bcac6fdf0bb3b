// The two exports REAPER and tools look up by name.
#include "plugin/entry.h"

extern "C" __declspec(dllexport) int ReaperPluginEntry(HINSTANCE instance, reaper_plugin_info_t* rec) {
  return tavrel::plugin::plugin_entry(instance, rec);
}

extern "C" __declspec(dllexport) const char* reaper_tavrel_build_info() { return tavrel::plugin::build_info(); }
