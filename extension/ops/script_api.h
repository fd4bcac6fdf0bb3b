#pragma once
// The functions scripts (Lua, EEL, Python) can call, as REAPER's script engine calls them: a C
// function, its definition and a form that takes its arguments as an array (the "vararg" form).
// Main thread only: REAPER runs scripts there.
#include "api/reaper_abi.h"

namespace tavrel::ops {

// The library id of an item (usage::item_id); "" for none or an item that is in no open
// project.
const char* Tavrel_GetItemId(MediaItem* item);
// "Show in library" for a file; false when the path is not absolute or Tavrel cannot be asked
// (the user is told why). The file is looked at on a worker: a missing one is told to the user.
bool Tavrel_ShowInLibrary(const char* path);
// The Extensions menu's status line.
const char* Tavrel_GetStatus();
// The extension's version.
const char* Tavrel_GetVersion();

struct ScriptFunction {
  const char* name;        // "Tavrel_GetItemId"
  void* function;          // the C function
  const char* definition;  // return type, argument types, argument names, help: NUL-separated
  void* (*vararg)(void** arglist, int numparms);
};

// The four functions; the texts and pointers live as long as the process (REAPER keeps them).
const ScriptFunction* script_functions(int* count);

}  // namespace tavrel::ops
