#pragma once
// reaper_sim: a stand-in REAPER host. It loads an extension through the same entry point
// REAPER uses, answers GetFunc from a registry of host functions (any of which can be left
// out, as in an older REAPER), records what Register receives, runs a Win32 message loop with
// the registered timers at about 30 Hz, and can hold a message box open as a modal dialog.
// One Host exists at a time: host functions are plain C functions without context.
#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "menu.h"
#include "model.h"
#include "render.h"
#include "scripts.h"

namespace reaper_sim {

using EntryFn = int (*)(HINSTANCE, reaper_plugin_info_t*);

struct Options {
  int caller_version = REAPER_PLUGIN_VERSION;
  bool provide_register = true;
  bool provide_get_func = true;
  std::set<std::string> omit;  // host functions GetFunc answers null for
  std::string app_version = "7.78/x64";
  std::optional<std::string> resource_path;  // GetResourcePath; null when absent
  bool automatic_timers = true;              // fire registered timers while pumping
  ModelOptions model;                        // the project model's preferences
  std::string python_module;                 // the module Python scripts import; none when empty
};

struct RegisterCall {
  std::string name;  // as given, with a leading "-" for removals
  void* pointer;
  int result;
};

// A registered custom_action. Its id stays reserved for its idStr after removal.
struct ActionInfo {
  int id = 0;
  int section = 0;
  std::string id_str;
  std::string name;
  const void* registration = nullptr;  // the struct given to Register; null when removed
};

struct MessageBoxCall {
  std::string text;
  std::string title;
  int type;
  bool main_window_was_enabled;
};

// How ShowMessageBox behaves: a modal box that disables the main window and runs a nested
// message loop until close_when says so (or hold has passed), calling on_open once inside the
// loop. By default it closes at once, as if the user pressed OK right away.
struct ModalBehaviour {
  std::chrono::milliseconds hold{0};
  std::function<bool()> close_when;
  std::function<void()> on_open;
  int answer = 1;  // IDOK
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host& current();  // aborts when there is none

  // Loading through a DLL on disk, as REAPER does, or through an entry linked in-process.
  bool open_library(const std::wstring& dll_path);  // LoadLibraryW only
  int load_library(const std::wstring& dll_path);   // the entry's result; -1 when the DLL cannot load
  int load(EntryFn entry, HINSTANCE instance);
  int unload();         // the null-record call; the entry's result
  void free_library();  // after unload, for a library loaded by load_library
  HMODULE library() const { return library_; }
  bool loaded() const { return loaded_; }

  // The message loop of the main thread.
  void pump_for(std::chrono::milliseconds duration);
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void fire_timers();  // one timer tick by hand

  // A modal loop as Windows runs one for a dialog owned by the main window: the main window
  // disabled (unless it was already, or disable_main is false), messages dispatched and the
  // registered timers called until done says so. REAPER's timers keep firing inside modal
  // loops (code: ReaImGui guards against it), so even a loop that ends at once ticks them once.
  void modal_loop(const std::function<bool()>& done, bool disable_main = true);
  // A modal loop that lasts this long (a user's dialog left open).
  void modal_for(std::chrono::milliseconds duration);
  // A project load as REAPER shows it: the splash window up (Splash_GetWnd), messages and timers
  // going on for at least `shown`, then load() runs and the splash goes. Whether REAPER's main
  // window is disabled meanwhile is not verified (unk): it stays enabled here, so that only a
  // look at the splash tells that a load is going on.
  void load_project(const std::function<void()>& load, std::chrono::milliseconds shown);
  HWND splash_window() const { return splash_; }

  // What the extension did.
  const std::vector<RegisterCall>& register_calls() const { return register_calls_; }
  std::vector<void*> active_registrations(const std::string& name) const;
  const std::vector<std::string>& get_func_requests() const { return get_func_requests_; }
  const std::vector<MessageBoxCall>& message_boxes() const { return message_boxes_; }
  const std::string& console() const { return console_; }
  HWND main_window() const { return main_window_; }

  void set_modal(ModalBehaviour behaviour) { modal_ = std::move(behaviour); }

  // The projects (see model.h for the test API).
  Model& model() { return *model_; }

  // Render settings and command 42230 (render.h).
  Renderer& renderer() { return *renderer_; }

  // The menus handed to "hookcustommenu" (menu.h): built after load, shown by hand. Choosing
  // an item runs its command as REAPER does (the command hooks first); false when no enabled
  // item has that id.
  Menus& menus() { return menus_; }
  HMENU show_extensions_menu();
  bool choose_menu_item(HMENU menu, UINT id);

  // Actions: custom_action registrations by id and idStr, and what Main_OnCommand ran.
  const ActionInfo* action(int id) const;
  const ActionInfo* action(const std::string& id_str) const;  // registered now
  void run_command(int command, int flag);                    // Main_OnCommand
  const std::vector<int>& unhandled_commands() const { return unhandled_commands_; }

  // Functions the extension exports to scripts (scripts.h): what REAPER's script engine finds
  // for NAME (its definition, or why it is not callable), and a call of it as a script makes one.
  // GetFunc(NAME) gives the API_ registration as REAPER gives it to other extensions.
  std::expected<ScriptDefinition, std::string> script_function(const std::string& name);
  // The language says how the call is made (scripts.h); for Python NAME is the module's function
  // (RPR_...) and the module is the file Options::python_module names.
  ScriptResult call_script(const std::string& name, const std::vector<ScriptValue>& args, int buffer_size = 4096,
                           ScriptLanguage language = ScriptLanguage::Lua);

  const Options& options() const { return options_; }

  // Host functions call these.
  void require_main_thread(const char* function) const;
  int on_register(const char* name, void* info);
  void* on_get_func(const char* name);
  int on_message_box(const char* text, const char* title, int type);
  void on_console(const char* text);

 private:
  Options options_;
  DWORD main_thread_;
  HWND main_window_ = nullptr;
  HWND splash_ = nullptr;
  UINT_PTR timer_id_ = 0;
  HMODULE library_ = nullptr;
  EntryFn entry_ = nullptr;
  HINSTANCE instance_ = nullptr;
  bool loaded_ = false;
  reaper_plugin_info_t record_{};
  std::map<std::string, void*> registry_;
  std::vector<RegisterCall> register_calls_;
  std::vector<std::string> get_func_requests_;
  std::vector<MessageBoxCall> message_boxes_;
  std::string console_;
  std::multimap<std::string, void*> active_;
  std::optional<ModalBehaviour> modal_;
  int next_command_id_ = 50000;
  std::map<int, ActionInfo> actions_;
  std::vector<int> unhandled_commands_;
  std::map<const void*, ScriptDefinition> script_definitions_;  // as each APIdef_ text read when registered
  void check_script_registration(const std::string& name, void* info);
  void* registered(const std::string& name) const;
  std::unique_ptr<Model> model_;
  std::unique_ptr<Renderer> renderer_;
  Menus menus_;
};

// The registry of host functions this stand-in serves, by name (the extension's own list).
std::map<std::string, void*> build_registry();

}  // namespace reaper_sim
