#pragma once
// REAPER's plug-in ABI as far as we use it, declared from REAPER's published extension
// interface. Layouts are checked below; every type matters because Windows x64
// passes arguments by position in registers and a wrong type is read silently.
#include <windows.h>

// Opaque handles: REAPER never defines them for extensions.
class ReaProject;
class MediaTrack;
class MediaItem;
class MediaItem_Take;
class PCM_source;  // a C++ class with an MSVC vtable: never call its methods from here
class TrackEnvelope;
class ProjectMarker;  // REAPER 7's handle of one marker or region
struct KbdSectionInfo;

inline constexpr int REAPER_PLUGIN_VERSION = 0x20E;

struct reaper_plugin_info_t {
  int caller_version;
  HWND hwnd_main;
  int (*Register)(const char* name, void* infostruct);
  void* (*GetFunc)(const char* name);
};

struct custom_action_register_t {
  int uniqueSectionId;
  const char* idStr;
  const char* name;
  void* extra;
};

static_assert(sizeof(void*) == 8, "64-bit Windows only");
static_assert(sizeof(reaper_plugin_info_t) == 32);
static_assert(offsetof(reaper_plugin_info_t, hwnd_main) == 8);
static_assert(offsetof(reaper_plugin_info_t, Register) == 16);
static_assert(offsetof(reaper_plugin_info_t, GetFunc) == 24);
static_assert(sizeof(custom_action_register_t) == 32);
static_assert(offsetof(custom_action_register_t, idStr) == 8);
static_assert(offsetof(custom_action_register_t, name) == 16);
static_assert(offsetof(custom_action_register_t, extra) == 24);
static_assert(sizeof(bool) == 1);

// Registration callbacks.
using TimerCallback = void (*)();
using HookCommandCallback = bool (*)(int command, int flag);
using HookCommand2Callback = bool (*)(KbdSectionInfo* sec, int command, int val, int val2, int relmode, HWND hwnd);
using HookCustomMenuCallback = void (*)(const char* menuidstr, void* menu, int flag);
