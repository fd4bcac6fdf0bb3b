#pragma once
// Every function scripts can call, written once: X(name, return type, argument types, argument
// names, help), the types as REAPER's script engines read them (comma-separated). The
// registrations (ops/script_api.cpp) and the Python module the build writes for REAPER's Scripts
// folder (cmake/ScriptModule.cmake, which reads this file) both come from this list, so each
// entry stays on one line and its texts hold no quote, backslash or semicolon.
// clang-format off
#define TAVREL_SCRIPT_FUNCTIONS(X) \
  X(Tavrel_GetItemId, "const char*", "MediaItem*", "item", "Returns the Tavrel library id of the item (of its active take, or of the item when that is its only take), or an empty string when it has none.") \
  X(Tavrel_ShowInLibrary, "bool", "const char*", "path", "Asks Tavrel to show this sound file (an absolute path) in its library. Returns false when the path is not absolute or Tavrel could not be asked. A file that does not exist is reported to the user.") \
  X(Tavrel_GetStatus, "const char*", "", "", "Returns Tavrel's connection status, as the Extensions menu shows it.") \
  X(Tavrel_GetVersion, "const char*", "", "", "Returns the version of the Tavrel extension.")
// clang-format on
