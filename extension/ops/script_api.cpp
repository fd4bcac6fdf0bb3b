#include "ops/script_api.h"

#include <cstdint>
#include <string>

#include "api/host_api.h"
#include "copy/copies.h"
#include "core/state.h"
#include "library/lookup_jobs.h"
#include "ops/status.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/win_path.h"
#include "usage/project_sounds.h"

namespace tavrel::ops {
namespace {

// A returned text must outlive the call: REAPER copies it into the script's value afterwards.
// Scripts run on the main thread only, one call at a time.
std::string& returned_text() {
  static auto* const text = new std::string;
  return *text;
}

const char* hand_back(std::string text) {
  returned_text() = std::move(text);
  return returned_text().c_str();
}

bool in_open_project(MediaItem* item) {
  const api::HostApi& host = api::host();
  for (const usage::OpenProject& open : usage::open_projects()) {
    if (host.ValidatePtr2(open.project, item, "MediaItem*")) return true;
  }
  return false;
}

// The vararg forms: arguments as pointers (an int as its value, a string as its text), the
// result the same way; numparms counts what the script engine passed.
void* get_item_id_vararg(void** arglist, int numparms) {
  MediaItem* item = numparms >= 1 ? static_cast<MediaItem*>(arglist[0]) : nullptr;
  return const_cast<char*>(Tavrel_GetItemId(item));
}
void* show_in_library_vararg(void** arglist, int numparms) {
  const char* path = numparms >= 1 ? static_cast<const char*>(arglist[0]) : nullptr;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(Tavrel_ShowInLibrary(path) ? 1 : 0));
}
void* get_status_vararg(void**, int) { return const_cast<char*>(Tavrel_GetStatus()); }
void* get_version_vararg(void**, int) { return const_cast<char*>(Tavrel_GetVersion()); }

// String literals with embedded NULs: sizeof would count the last one twice, so they are read
// field by field as REAPER reads them.
const ScriptFunction kFunctions[] = {
    {"Tavrel_GetItemId", reinterpret_cast<void*>(&Tavrel_GetItemId),
     "const char*\0MediaItem*\0item\0"
     "Returns the Tavrel library id of the item (of its active take, else of the item itself), or an empty "
     "string when it has none.",
     &get_item_id_vararg},
    {"Tavrel_ShowInLibrary", reinterpret_cast<void*>(&Tavrel_ShowInLibrary),
     "bool\0const char*\0path\0"
     "Asks Tavrel to show this sound file (an absolute path) in its library. Returns false when the file "
     "does not exist or Tavrel could not be asked.",
     &show_in_library_vararg},
    {"Tavrel_GetStatus", reinterpret_cast<void*>(&Tavrel_GetStatus),
     "const char*\0\0\0Returns Tavrel's connection status, as the Extensions menu shows it.", &get_status_vararg},
    {"Tavrel_GetVersion", reinterpret_cast<void*>(&Tavrel_GetVersion),
     "const char*\0\0\0Returns the version of the Tavrel extension.", &get_version_vararg},
};

}  // namespace

const char* Tavrel_GetItemId(MediaItem* item) {
  // A script may hand over anything: only an item of an open project is read.
  if (item == nullptr || !api::host_available() || !in_open_project(item)) return hand_back({});
  return hand_back(usage::item_id(item));
}

bool Tavrel_ShowInLibrary(const char* path) {
  if (path == nullptr || !api::host_available()) return false;
  const std::string file = path;
  if (!support::is_absolute_windows_path(file) || !copy::is_regular_file(file)) {
    support::log_fmt("スクリプト: Tavrel_ShowInLibrary のファイルが無い: {}", support::outside_text(file));
    return false;
  }
  return library::show_sound(file);
}

const char* Tavrel_GetStatus() { return hand_back(status_text()); }

const char* Tavrel_GetVersion() { return hand_back(std::string(core::kVersion)); }

const ScriptFunction* script_functions(int* count) {
  *count = static_cast<int>(std::size(kFunctions));
  return kFunctions;
}

}  // namespace tavrel::ops
