#include "plugin/actions.h"

#include <atomic>

#include "api/host_api.h"
#include "core/main_queue.h"
#include "core/registration.h"
#include "library/selected_sound.h"
#include "library/lookup_jobs.h"
#include "ops/find_similar.h"
#include "ops/sound_ops.h"
#include "ops/status.h"
#include "support/guard.h"
#include "support/log.h"

namespace tavrel::plugin {
using namespace core;
namespace {

std::atomic<int> g_show_id{0};
std::atomic<int> g_similar_id{0};
std::atomic<int> g_status_id{0};
std::atomic<int> g_manifest_id{0};
std::atomic<int> g_select_library_id{0};

// REAPER keeps the pointers it is given: the records live as long as the process.
custom_action_register_t g_show_action{0, "TAVREL_SHOW_IN_LIBRARY", "Tavrel: Show in library", nullptr};
custom_action_register_t g_similar_action{0, "TAVREL_FIND_SIMILAR", "Tavrel: Find similar sounds", nullptr};
custom_action_register_t g_status_action{0, "TAVREL_STATUS", "Tavrel: Show connection status", nullptr};
custom_action_register_t g_manifest_action{0, "TAVREL_WRITE_MANIFEST", "Tavrel: Write sound manifest", nullptr};
custom_action_register_t g_select_library_action{0, "TAVREL_SELECT_LIBRARY_ITEMS",
                                                 "Tavrel: Select library sounds in project", nullptr};

void show_in_library() {
  auto sound = library::resolve_selected_sound();
  if (!sound) {
    show_message_now(sound.error());
    return;
  }
  library::show_sound(sound->path);
}

void find_similar() {
  auto sound = library::resolve_selected_sound();
  if (!sound) {
    show_message_now(sound.error());
    return;
  }
  ops::decide_find_similar(*sound);
}

// The status line in a message box, also with a REAPER too old for the rest: ShowMessageBox is
// then looked up on its own, since the host table holds nothing.
void show_status() {
  const std::string text = ops::status_text();
  if (api::host_available()) return show_message_now(text);
  support::log_fmt("message: {}", text);
  const api::HostRegistration* host = api::registration();
  if (host == nullptr || host->GetFunc == nullptr) return;
  using ShowMessageBoxFn = decltype(api::HostApi::ShowMessageBox);
  if (const auto box = reinterpret_cast<ShowMessageBoxFn>(host->GetFunc("ShowMessageBox"))) box(text.c_str(), "Tavrel", 0);
}

bool handle_command(int command) {
  if (command == 0) return false;
  const CommandIds ids = command_ids();
  if (command != ids.show && command != ids.similar && command != ids.status && command != ids.manifest &&
      command != ids.select_library) {
    return false;
  }
  support::guard(
      [&] {
        if (command == ids.status) return show_status();
        if (!api::host_available()) return;
        if (command == ids.show) {
          show_in_library();
        } else if (command == ids.similar) {
          find_similar();
        } else if (command == ids.manifest) {
          ops::write_manifest_action();
        } else if (command == ids.select_library) {
          ops::select_library_items_action();
        }
      },
      [](std::string_view text) { support::log_fmt("コマンド: panic を止めた: {}", text); });
  return true;
}

}  // namespace

CommandIds register_actions() {
  Registration show("custom_action", &g_show_action);
  Registration similar("custom_action", &g_similar_action);
  Registration manifest("custom_action", &g_manifest_action);
  Registration select_library("custom_action", &g_select_library_action);
  show.keep();
  similar.keep();
  manifest.keep();
  select_library.keep();
  g_show_id.store(show.result());
  g_similar_id.store(similar.result());
  g_manifest_id.store(manifest.result());
  g_select_library_id.store(select_library.result());
  return command_ids();
}

int register_status_action() {
  Registration status("custom_action", &g_status_action);
  status.keep();
  g_status_id.store(status.result());
  return status.result();
}

CommandIds command_ids() {
  return {g_show_id.load(), g_similar_id.load(), g_status_id.load(), g_manifest_id.load(), g_select_library_id.load()};
}

bool hook_command(int command, int /*flag*/) { return handle_command(command); }

bool hook_command2(KbdSectionInfo* /*section*/, int command, int /*val*/, int /*val2*/, int /*relmode*/,
                   HWND /*hwnd*/) {
  return handle_command(command);
}

}  // namespace tavrel::plugin
