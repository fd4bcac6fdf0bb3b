#include "ops/script_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/host_api.h"
#include "copy/copies.h"
#include "core/main_queue.h"
#include "core/state.h"
#include "library/launcher_setting.h"
#include "library/lookup_jobs.h"
#include "ops/script_list.h"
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
void* Tavrel_GetItemId_vararg(void** arglist, int numparms) {
  MediaItem* item = numparms >= 1 ? static_cast<MediaItem*>(arglist[0]) : nullptr;
  return const_cast<char*>(Tavrel_GetItemId(item));
}
void* Tavrel_ShowInLibrary_vararg(void** arglist, int numparms) {
  const char* path = numparms >= 1 ? static_cast<const char*>(arglist[0]) : nullptr;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(Tavrel_ShowInLibrary(path) ? 1 : 0));
}
void* Tavrel_GetStatus_vararg(void**, int) { return const_cast<char*>(Tavrel_GetStatus()); }
void* Tavrel_GetVersion_vararg(void**, int) { return const_cast<char*>(Tavrel_GetVersion()); }

// Each C function's types as the list names them, held at compile time: the list is what the
// script engines and the Python module read.
template <class T>
constexpr std::string_view script_type() {
  if constexpr (std::is_same_v<T, const char*>) {
    return "const char*";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, double>) {
    return "double";
  } else {
    static_assert(std::is_same_v<T, MediaItem*>, "a type the list cannot name yet");
    return "MediaItem*";
  }
}
template <class R, class... A>
constexpr bool listed_as(R (*)(A...), std::string_view result, std::string_view types) {
  std::string joined;
  ((joined += joined.empty() ? "" : ",", joined += script_type<A>()), ...);
  return script_type<R>() == result && joined == types;
}
#define TAVREL_SCRIPT_CHECK(name, result, types, names, help) \
  static_assert(listed_as(&name, result, types), #name " is not the function its entry describes");
TAVREL_SCRIPT_FUNCTIONS(TAVREL_SCRIPT_CHECK)
#undef TAVREL_SCRIPT_CHECK

// The definition is four NUL-separated fields; string literals with embedded NULs, read field
// by field as REAPER reads them.
#define TAVREL_SCRIPT_ENTRY(name, result, types, names, help) \
  {#name, reinterpret_cast<void*>(&name), result "\0" types "\0" names "\0" help, &name##_vararg},
const ScriptFunction kFunctions[] = {TAVREL_SCRIPT_FUNCTIONS(TAVREL_SCRIPT_ENTRY)};
#undef TAVREL_SCRIPT_ENTRY

}  // namespace

const char* Tavrel_GetItemId(MediaItem* item) {
  // A script may hand over anything: only an item of an open project is read.
  if (item == nullptr || !api::host_available() || !in_open_project(item)) return hand_back({});
  return hand_back(usage::item_id(item));
}

bool Tavrel_ShowInLibrary(const char* path) {
  if (path == nullptr || !api::host_available()) return false;
  const std::string file = path;
  if (!support::is_absolute_windows_path(file)) {
    support::log_fmt("スクリプト: Tavrel_ShowInLibrary のパスが絶対パスでない: {}", support::outside_text(file));
    return false;
  }
  std::optional<std::string> launcher = library::find_launcher();
  if (!launcher) return false;  // the user has been told
  // The file is looked at on the worker: one on a share that cannot be reached would hold
  // REAPER's main thread for the network's time-out.
  return library::start_worker(
      [launcher = std::move(*launcher), file] {
        if (!copy::is_regular_file(file)) {
          support::log_fmt("スクリプト: Tavrel_ShowInLibrary のファイルが無い: {}", support::outside_text(file));
          core::show_message("Tavrel cannot show this file in its library: it does not exist.\n" + file);
          return;
        }
        library::show_sound_job(launcher, file);
      },
      "show sound: " + file);
}

const char* Tavrel_GetStatus() { return hand_back(status_text()); }

const char* Tavrel_GetVersion() { return hand_back(std::string(core::kVersion)); }

const ScriptFunction* script_functions(int* count) {
  *count = static_cast<int>(std::size(kFunctions));
  return kFunctions;
}

}  // namespace tavrel::ops
