#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/win_text.h"

namespace reaper_sim {
namespace {

Host* g_current = nullptr;

int register_trampoline(const char* name, void* info) { return Host::current().on_register(name, info); }
void* get_func_trampoline(const char* name) { return Host::current().on_get_func(name); }

void CALLBACK timer_proc(HWND, UINT, UINT_PTR, DWORD) {
  if (g_current != nullptr && g_current->options().automatic_timers) g_current->fire_timers();
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// The splash REAPER shows while it loads a project: a top-level window of its own.
HWND create_splash_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &main_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"reaper_sim_splash";
  RegisterClassW(&window_class);
  return CreateWindowExW(WS_EX_TOOLWINDOW, L"reaper_sim_splash", L"REAPER (loading)", WS_POPUP, 0, 0, 320, 200,
                         nullptr, nullptr, window_class.hInstance, nullptr);
}

HWND create_main_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &main_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"reaper_sim_main";
  RegisterClassW(&window_class);  // already registered by an earlier Host is fine
  // A real top-level window (hidden), so that a modal box can disable it. Under Wine this
  // needs the null display driver; without it there is no main window.
  return CreateWindowExW(0, L"reaper_sim_main", L"REAPER (stand-in)", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                         nullptr, window_class.hInstance, nullptr);
}

}  // namespace

Host::Host(Options options) : options_(std::move(options)), main_thread_(GetCurrentThreadId()) {
  if (g_current != nullptr) {
    std::fprintf(stderr, "reaper_sim: only one Host may exist at a time\n");
    std::abort();
  }
  g_current = this;
  registry_ = build_registry();
  model_ = std::make_unique<Model>(options_.model);
  renderer_ = std::make_unique<Renderer>(*model_);
  main_window_ = create_main_window();
  timer_id_ = SetTimer(nullptr, 0, 33, &timer_proc);  // REAPER's timer runs at about 30 Hz
}

Host::~Host() {
  if (loaded_) unload();
  free_library();
  if (timer_id_ != 0) KillTimer(nullptr, timer_id_);
  if (main_window_ != nullptr) DestroyWindow(main_window_);
  g_current = nullptr;
}

Host& Host::current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "reaper_sim: a host function was called with no Host\n");
    std::abort();
  }
  return *g_current;
}

bool Host::open_library(const std::wstring& dll_path) {
  if (library_ == nullptr) library_ = LoadLibraryW(dll_path.c_str());
  return library_ != nullptr;
}

int Host::load_library(const std::wstring& dll_path) {
  if (!open_library(dll_path)) return -1;
  const auto entry = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(library_, "ReaperPluginEntry")));
  if (entry == nullptr) return -1;
  return load(entry, library_);
}

int Host::load(EntryFn entry, HINSTANCE instance) {
  entry_ = entry;
  instance_ = instance;
  record_ = {};
  record_.caller_version = options_.caller_version;
  record_.hwnd_main = main_window_;
  record_.Register = options_.provide_register ? &register_trampoline : nullptr;
  record_.GetFunc = options_.provide_get_func ? &get_func_trampoline : nullptr;
  const int result = entry_(instance_, &record_);
  loaded_ = true;  // REAPER calls the entry with no record at exit whatever the load returned
  // REAPER builds its menus once the extensions are loaded.
  for (std::string& misuse : menus_.build(active_registrations("hookcustommenu"))) model_->fault(std::move(misuse));
  return result;
}

int Host::unload() {
  if (!loaded_) return 0;
  loaded_ = false;
  return entry_(instance_, nullptr);
}

void Host::free_library() {
  if (library_ != nullptr && !loaded_) {
    FreeLibrary(library_);
    library_ = nullptr;
  }
}

void Host::pump_for(std::chrono::milliseconds duration) { pump_until(nullptr, duration); }

bool Host::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A bounded batch: busy senders must not keep the loop from checking its end.
    MSG message;
    for (int i = 0; i < 64 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done && done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return !done;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left, 5)) + 1, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

void Host::modal_loop(const std::function<bool()>& done, bool disable_main) {
  const bool disable = disable_main && main_window_ != nullptr && IsWindowEnabled(main_window_);
  if (disable) EnableWindow(main_window_, FALSE);
  bool ticked = false;
  pump_until(
      [&] {
        if (!ticked) {
          ticked = true;
          fire_timers();
        }
        return !done || done();
      },
      std::chrono::hours(1));
  if (disable) EnableWindow(main_window_, TRUE);
}

void Host::modal_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  modal_loop([until] { return std::chrono::steady_clock::now() >= until; });
}

void Host::load_project(const std::function<void()>& load, std::chrono::milliseconds shown) {
  splash_ = create_splash_window();
  const auto until = std::chrono::steady_clock::now() + shown;
  modal_loop(
      [&] {
        if (std::chrono::steady_clock::now() < until) return false;
        load();
        return true;
      },
      false);
  if (splash_ != nullptr) DestroyWindow(splash_);
  splash_ = nullptr;
}

void Host::fire_timers() {
  // Copy first: a timer may unregister itself.
  for (void* timer : active_registrations("timer")) reinterpret_cast<TimerCallback>(timer)();
}

std::vector<void*> Host::active_registrations(const std::string& name) const {
  std::vector<void*> out;
  auto [first, last] = active_.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

void Host::require_main_thread(const char* function) const {
  if (GetCurrentThreadId() != main_thread_) {
    std::fprintf(stderr, "reaper_sim: %s was called off the main thread\n", function);
    std::fflush(stderr);
    std::abort();
  }
}

int Host::on_register(const char* name_text, void* info) {
  require_main_thread("Register");
  const std::string name = name_text != nullptr ? name_text : "";
  int result = 0;
  if (name.starts_with("-")) {
    const std::string key = name.substr(1);
    auto [first, last] = active_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == info) {
        active_.erase(it);
        result = 1;
        break;
      }
    }
    if (key == "custom_action" && result == 1) {
      for (auto& [id, a] : actions_) {
        if (a.registration == info) a.registration = nullptr;
      }
    }
  } else if (name == "custom_action") {
    // REAPER answers with the command id, 0 for an idStr registered now; an idStr removed and
    // registered again gets its old id back (code); ids from 50000 up are our choice.
    const auto* request = static_cast<const custom_action_register_t*>(info);
    if (request != nullptr && request->idStr != nullptr && request->idStr[0] != '\0' &&
        action(std::string(request->idStr)) == nullptr) {
      ActionInfo* known = nullptr;
      for (auto& [id, a] : actions_) {
        if (a.id_str == request->idStr) known = &a;
      }
      if (known == nullptr) {
        const int id = next_command_id_++;
        known = &actions_[id];
        known->id = id;
        known->id_str = request->idStr;
      }
      known->section = request->uniqueSectionId;
      known->name = request->name != nullptr ? request->name : "";
      known->registration = info;
      result = known->id;
      active_.emplace(name, info);
    }
  } else if (!name.empty() && info != nullptr) {
    check_script_registration(name, info);
    active_.emplace(name, info);
    result = 1;
  }
  register_calls_.push_back({name, info, result});
  return result;
}

void* Host::registered(const std::string& name) const {
  const auto it = active_.find(name);
  return it != active_.end() ? it->second : nullptr;
}

// The script export's registrations (scripts.h): an unknown kind, a second registration of a
// name and a definition that breaks the form are recorded; the definition as it reads now is
// kept to be compared at every lookup.
void Host::check_script_registration(const std::string& name, void* info) {
  if (name.starts_with("APIfunc_")) {
    model_->fault("Register: \"" + name + "\" is no registration REAPER knows; the C function goes in \"API_" +
                  name.substr(8) + "\"");
    return;
  }
  if (!name.starts_with("API_") && !name.starts_with("APIdef_") && !name.starts_with("APIvararg_")) return;
  if (registered(name) != nullptr) model_->fault("Register: " + name + " is registered already");
  if (!name.starts_with("APIdef_")) return;
  auto definition = parse_script_definition(static_cast<const char*>(info));
  if (!definition) return model_->fault("Register: " + name + ": " + definition.error());
  script_definitions_[info] = std::move(*definition);
}

std::expected<ScriptDefinition, std::string> Host::script_function(const std::string& name) {
  require_main_thread("script_function");
  for (const char* kind : {"API_", "APIdef_", "APIvararg_"}) {
    if (registered(kind + name) == nullptr) return std::unexpected("no " + std::string(kind) + name + " is registered");
  }
  const void* text = registered("APIdef_" + name);
  auto definition = parse_script_definition(static_cast<const char*>(text));
  if (!definition) return std::unexpected("APIdef_" + name + ": " + definition.error());
  const auto kept = script_definitions_.find(text);
  if (kept == script_definitions_.end() || !(kept->second == *definition)) {
    model_->fault("APIdef_" + name + " changed after it was registered (REAPER keeps the pointer)");
  }
  return definition;
}

ScriptResult Host::call_script(const std::string& name, const std::vector<ScriptValue>& args, int buffer_size,
                               ScriptLanguage language) {
  require_main_thread("call_script");
  ScriptResult refused;
  if (language == ScriptLanguage::Python) {
    std::ifstream in(std::filesystem::path(tavrel::support::widen(options_.python_module)), std::ios::binary);
    if (options_.python_module.empty() || !in) {
      refused.error = "NameError: name '" + name + "' is not defined (no module to import)";
      return refused;
    }
    std::stringstream module;
    module << in.rdbuf();
    const auto function = python_function(module.str(), name);
    if (!function) {
      refused.error = function.error();
      return refused;
    }
    return call_python_function(*function, registered("API_" + function->c_name), args);
  }
  const auto definition = script_function(name);
  if (!definition) {
    refused.error = definition.error();
    return refused;
  }
  // Lua looks an object up in the open projects before the call.
  const ObjectCheck lua_check = [this](const std::string& type, const ScriptPointer& value) -> std::string {
    static const std::set<std::string, std::less<>> checked = {"ReaProject*", "MediaTrack*", "MediaItem*",
                                                               "MediaItem_Take*", "PCM_source*"};
    if (!checked.contains(type)) return {};
    for (ReaProject* project : model_->projects()) {
      if (model_->ValidatePtr2(project, value.value, type.c_str())) return {};
    }
    return "bad argument: " + type + " expected";
  };
  const auto vararg = reinterpret_cast<ScriptVararg>(registered("APIvararg_" + name));
  ScriptResult result = call_script_function(*definition, vararg, args, buffer_size,
                                             language == ScriptLanguage::Lua ? lua_check : ObjectCheck{});
  for (const std::string& fault : result.faults) model_->fault(name + " called from a script: " + fault);
  return result;
}

void* Host::on_get_func(const char* name_text) {
  require_main_thread("GetFunc");
  const std::string name = name_text != nullptr ? name_text : "";
  get_func_requests_.push_back(name);
  if (options_.omit.contains(name)) return nullptr;
  if (name == "plugin_register") return reinterpret_cast<void*>(&register_trampoline);
  const auto it = registry_.find(name);
  if (it != registry_.end()) return it->second;
  return registered("API_" + name);  // another extension's export (doc)
}

int Host::on_message_box(const char* text, const char* title, int type) {
  const bool enabled = main_window_ == nullptr || IsWindowEnabled(main_window_);
  message_boxes_.push_back({text != nullptr ? text : "", title != nullptr ? title : "", type, enabled});
  const ModalBehaviour modal = modal_.value_or(ModalBehaviour{});
  const auto opened = std::chrono::steady_clock::now();
  bool announced = false;
  modal_loop([&] {
    if (!announced) {
      announced = true;
      if (modal.on_open) modal.on_open();
    }
    if (modal.close_when) return modal.close_when();
    return std::chrono::steady_clock::now() - opened >= modal.hold;
  });
  return modal.answer;
}

const ActionInfo* Host::action(int id) const {
  const auto it = actions_.find(id);
  return it != actions_.end() && it->second.registration != nullptr ? &it->second : nullptr;
}

const ActionInfo* Host::action(const std::string& id_str) const {
  for (const auto& [id, a] : actions_) {
    if (a.id_str == id_str && a.registration != nullptr) return &a;
  }
  return nullptr;
}

// Main_OnCommand: the hooks run before every action of the main section and may consume it
// (doc: "hookcommand"). Which hook fires for a custom_action is not verified: hookcommand2
// runs first, with a zeroed KbdSectionInfo (uniqueID 0 = main section), then hookcommand.
// An action nobody consumed runs when it is a built-in one.
void Host::run_command(int command, int flag) {
  alignas(8) static unsigned char main_section[328] = {};  // KbdSectionInfo's size on x64
  auto* section = reinterpret_cast<KbdSectionInfo*>(main_section);
  for (void* hook : active_registrations("hookcommand2")) {
    if (reinterpret_cast<HookCommand2Callback>(hook)(section, command, 0, -1, 0, main_window_)) return;
  }
  for (void* hook : active_registrations("hookcommand")) {
    if (reinterpret_cast<HookCommandCallback>(hook)(command, flag)) return;
  }
  if (command == 42230) {
    // REAPER's render progress window is modal; the render happens while it is up.
    const auto until = std::chrono::steady_clock::now() + renderer_->options().progress;
    return modal_loop([&] {
      if (std::chrono::steady_clock::now() < until) return false;
      renderer_->render();
      return true;
    });
  }
  if (!model_->run_builtin_command(command)) unhandled_commands_.push_back(command);
}

HMENU Host::show_extensions_menu() {
  require_main_thread("show_extensions_menu");
  return menus_.show_extensions(active_registrations("hookcustommenu"));
}

bool Host::choose_menu_item(HMENU menu, UINT id) {
  require_main_thread("choose_menu_item");
  bool found = false;
  if (menu == nullptr || id == 0 || !menu_item_enabled(menu, id, &found)) return false;
  run_command(static_cast<int>(id), 0);
  return true;
}

void Host::on_console(const char* text) {
  const std::string t = text != nullptr ? text : "";
  if (t.empty()) {
    console_.clear();  // "" clears the console
  } else if (t.starts_with("!SHOW:")) {
    console_ += t.substr(6);
  } else {
    console_ += t;
  }
}

}  // namespace reaper_sim
