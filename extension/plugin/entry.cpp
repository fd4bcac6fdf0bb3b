#include "plugin/entry.h"

#include <optional>
#include <string>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "core/message_window.h"
#include "core/registration.h"
#include "core/state.h"
#include "library/render_job.h"
#include "ops/dispatch.h"
#include "peaks/peaks.h"
#include "plugin/actions.h"
#include "plugin/menu.h"
#include "plugin/script_exports.h"
#include "plugin/timer.h"
#include "protocol/connection.h"
#include "server/endpoint.h"
#include "server/pipe_name.h"
#include "support/env.h"
#include "support/files.h"
#include "support/guard.h"
#include "support/identity.h"
#include "support/log.h"
#include "support/log_format.h"
#include "support/os_error.h"
#include "support/threads.h"
#include "support/utf8.h"
#include "support/win_text.h"

namespace tavrel::plugin {
using namespace core;
namespace {

// What load registered with REAPER, removed again at unload. Only the main thread touches it
// (both calls of the entry come on it).
struct Registrations {
  std::optional<Registration> timer;
  std::optional<Registration> hook_command2;
  std::optional<Registration> hook_command;
  std::optional<Registration> hook_custom_menu;
  std::vector<Registration> script_functions;
};

struct Loaded {
  bool features_on = false;  // all 57 required functions were bound
  Registrations registrations;
};
Loaded& loaded() {
  static auto* const record = new Loaded;
  return *record;
}

std::string host_text(const char* text) { return support::to_valid_utf8(text); }

// The endpoint's name and the log folder, from TAVREL_REAPER_SOCK and the user's SID.
std::optional<std::string> choose_endpoint_and_log() {
  const std::string sock = support::env_var(L"TAVREL_REAPER_SOCK").value_or("");
  std::optional<std::string> pipe_name;
  if (!sock.empty()) {
    pipe_name = sock;
  } else if (auto sid = support::current_user_sid()) {
    pipe_name = server::default_pipe_name(*sid);
  } else {
    // Without the user's identity there is no endpoint and no log file for this process.
    support::log_fmt("待ち受けを開けない: the user SID could not be read: {}", support::os_error(sid.error()));
    return std::nullopt;
  }

  const std::string folder_name = support::log_folder_name(sock);
  auto temp = support::temp_folder();
  if (!temp) {
    support::log_fmt("ログのフォルダ {} を作れない (ログは stderr だけ): {}", folder_name,
                     support::os_error(temp.error()));
    return pipe_name;
  }
  const std::wstring folder = *temp + support::widen(folder_name);
  if (auto made = support::create_folders(folder); !made) {
    support::log_fmt("ログのフォルダ {} を作れない (ログは stderr だけ): {}", support::narrow(folder),
                     support::os_error(made.error()));
    return pipe_name;
  }
  support::set_log_file(folder + L"\\" + support::widen(support::kLogFileName));
  return pipe_name;
}

int load(HINSTANCE instance, const reaper_plugin_info_t& rec) {
  // Refuse a record we cannot use; nothing else has been created yet.
  if (rec.caller_version != REAPER_PLUGIN_VERSION) {
    support::log_fmt("caller_version 0x{:x} は想定 (0x{:x}) と違うので読み込まない",
                     static_cast<unsigned>(rec.caller_version), static_cast<unsigned>(REAPER_PLUGIN_VERSION));
    return 0;
  }
  if (rec.GetFunc == nullptr || rec.Register == nullptr) {
    support::log_line("GetFunc / Register が無いので読み込まない");
    return 0;
  }

  api::bind_registration(rec.Register, rec.GetFunc);
  create_message_window(instance);

  // The host functions: all required ones or none; then the optional ones and what REAPER
  // tells about itself.
  Loaded& state = loaded();
  if (auto bound = api::bind_required(rec.GetFunc); !bound) {
    support::log_fmt("REAPER の関数 {} が無いので機能を有効にしない", bound.error());
  } else {
    state.features_on = true;
    api::bind_optional(rec.GetFunc);
    const api::HostApiOptional& optional = api::optional_host();
    const char* missing_undo = optional.Undo_CanUndo2 == nullptr                ? "Undo_CanUndo2"
                               : optional.Undo_DoUndo2 == nullptr               ? "Undo_DoUndo2"
                               : optional.Undo_DoRedo2 == nullptr               ? "Undo_DoRedo2"
                               : optional.GetProjectStateChangeCount == nullptr ? "GetProjectStateChangeCount"
                                                                                : nullptr;
    if (missing_undo != nullptr) {
      support::log_fmt("REAPER の関数 {} が無いので、D&D は置き直さない (REAPER 自身の取り込みのまま)", missing_undo);
    }
    const api::HostApi& host = api::host();
    if (const char* resource = host.GetResourcePath(); resource != nullptr) set_resource_path(host_text(resource));
    const char* version = host.GetAppVersion();
    set_reaper_version(version != nullptr ? host_text(version) : std::string());
  }

  set_test_mode(support::env_var(L"TAVREL_REAPER_EXT_TEST") == std::optional<std::string>("1"));

  protocol::set_operations(&ops::dispatch_request);
  if (const auto pipe_name = choose_endpoint_and_log()) server::start_endpoint(*pipe_name);
  // What a crash or a Tavrel that never took its file left of the renders, off REAPER's thread.
  if (auto started = support::run_on_worker(L"", &library::remove_old_render_folders); !started) {
    support::log_fmt("古い書き出しフォルダを片付けられない (スレッドを作れない): {}",
                     support::os_error(started.error()));
  }

  // Only a complete host gets the timer (and with it the queue's second pick-up), the actions
  // and the command hooks.
  Registrations& registrations = state.registrations;
  if (state.features_on) {
    registrations.timer.emplace("timer", reinterpret_cast<void*>(&timer_tick));
    const CommandIds ids = register_actions();
    registrations.hook_command2.emplace("hookcommand2", reinterpret_cast<void*>(&hook_command2));
    registrations.hook_command.emplace("hookcommand", reinterpret_cast<void*>(&hook_command));
    support::log_fmt("actions: show={} similar={} hookcommand2={} hookcommand={}", ids.show, ids.similar,
                     registrations.hook_command2->result(), registrations.hook_command->result());
    support::log_fmt("actions: manifest={} select_library={}", ids.manifest, ids.select_library);
    if (ids.show == 0 || ids.similar == 0 || ids.manifest == 0 || ids.select_library == 0)
      support::log_line("アクションの登録に失敗した (custom_action が 0 を返した)");
  }

  // The menu in every case: reduced to its status line when the host is too old.
  if (register_status_action() == 0) support::log_line("アクションの登録に失敗した (custom_action が 0 を返した)");
  // The status action runs in every loaded state, and with it the command hooks.
  if (!state.features_on) {
    registrations.hook_command2.emplace("hookcommand2", reinterpret_cast<void*>(&hook_command2));
    registrations.hook_command.emplace("hookcommand", reinterpret_cast<void*>(&hook_command));
  }
  set_menu_ready();
  registrations.hook_custom_menu.emplace("hookcustommenu", reinterpret_cast<void*>(&menu_hook));
  std::string_view added = "None";
  if (const api::HostRegistration* host = api::registration(); host != nullptr && host->AddExtensionsMainMenu) {
    added = host->AddExtensionsMainMenu() ? "Some(true)" : "Some(false)";
  }
  support::log_fmt("menus: hookcustommenu={} AddExtensionsMainMenu={}", registrations.hook_custom_menu->result(),
                   added);
  // In every loaded state: a script can still ask for the status and the version.
  registrations.script_functions = register_script_functions();

  support::log_fmt("読み込んだ (版 {}、REAPER {}、機能 {})", kVersion, reaper_version().value_or("?"),
                   state.features_on ? "有効" : "無効");
  return 1;
}

void unload() {
  // From here no job is queued; those already queued are dropped and their requesters told
  // that REAPER is shutting down.
  set_shutting_down();
  discard_main_queue();

  destroy_message_window();

  if (const std::size_t dropped = peaks::discard_pending_peaks(); dropped > 0) {
    support::log_fmt("ピーク: 終了するので、作る途中の {} 件をやめた", dropped);
  }

  // Removed in this order: the timer first, so that nothing of ours runs on REAPER's loop
  // any more, then the hooks. The actions and the menu entry stay, as REAPER expects.
  Registrations& registrations = loaded().registrations;
  registrations.timer.reset();
  registrations.hook_custom_menu.reset();
  registrations.hook_command2.reset();
  registrations.hook_command.reset();
  registrations.script_functions.clear();

  // The endpoint's threads go on and refuse work from now on.
  if (const auto name = server::listening_pipe_name()) support::log_fmt("待ち受けを終える: {}", *name);
}

}  // namespace

int plugin_entry(HINSTANCE instance, reaper_plugin_info_t* rec) noexcept {
  int result = 0;
  const bool completed = support::guard(
      [&] {
        if (rec == nullptr) {
          unload();
        } else {
          result = load(instance, *rec);
        }
      },
      [](std::string_view text) { support::log_fmt("ReaperPluginEntry で panic を止めた: {}", text); });
  // A load that failed half-way may already have registered callbacks: stay loaded so that
  // REAPER never calls into an unloaded library.
  if (!completed && rec != nullptr) return 1;
  return result;
}

}  // namespace tavrel::plugin
