/*
 * Adds a Tavrel submenu to the host's menu and keeps its status line current, driven by menu_hook.
 * Flag 0 goes to build, which fills a new popup and appends it to the menu it was given; flag 1
 * goes to refresh, which looks the status item up by command id and rewrites it. Both paths first
 * hand the menu handle to core::set_extensions_menu. The hook ignores calls until set_menu_ready
 * has run.
 */
#include "plugin/menu.h"

#include <atomic>
#include <cstring>
#include <string>

#include "api/host_api.h"
#include "core/state.h"
#include "ops/status.h"
#include "plugin/actions.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/win_text.h"

namespace tavrel::plugin {
using namespace core;
namespace {

std::atomic<bool> g_ready{false};

void append(HMENU menu, MENUITEMINFOW& item) {
  // The count serves as the insert position: with 3 items present the new one goes in at 3, after
  // the last. GetMenuItemCount returns -1 on failure, which as a UINT would be a huge position, so
  // it becomes 0.
  const int count = GetMenuItemCount(menu);
  item.cbSize = sizeof item;
  if (!InsertMenuItemW(menu, count > 0 ? static_cast<UINT>(count) : 0, TRUE, &item)) {
    support::log_fmt("メニュー: InsertMenuItemW に失敗: {}", support::last_os_error());
  }
}

// Enabled, as REAPER wants items at flag 0: the status line is grayed before each display.
void append_text(HMENU menu, const std::wstring& text, UINT id) {
  // dwTypeData takes a non-const pointer, hence the writable copy, which must live until append
  // has returned.
  std::wstring buffer = text;
  MENUITEMINFOW item{};
  item.fMask = MIIM_STRING | MIIM_ID;
  item.dwTypeData = buffer.data();
  item.wID = id;
  append(menu, item);
}

void store(HMENU extensions) { core::set_extensions_menu(extensions); }

void build(HMENU extensions) {
  store(extensions);
  const HMENU popup = CreatePopupMenu();
  if (popup == nullptr) {
    support::log_fmt("メニュー: CreatePopupMenu に失敗: {}", support::last_os_error());
    return;
  }
  const CommandIds ids = command_ids();
  append_text(popup, support::widen(ops::status_text()), static_cast<UINT>(ids.status));
  // When api_error has text, the submenu holds the status line alone, without the commands.
  if (api::api_error().empty()) {
    MENUITEMINFOW separator{};
    separator.fMask = MIIM_FTYPE;
    separator.fType = MFT_SEPARATOR;
    append(popup, separator);
    append_text(popup, L"Show in library", static_cast<UINT>(ids.show));
    append_text(popup, L"Find similar sounds", static_cast<UINT>(ids.similar));
    append_text(popup, L"Write sound manifest", static_cast<UINT>(ids.manifest));
    append_text(popup, L"Select library sounds in project", static_cast<UINT>(ids.select_library));
  }
  std::wstring title = L"Tavrel";
  MENUITEMINFOW submenu{};
  submenu.fMask = MIIM_STRING | MIIM_SUBMENU;
  submenu.dwTypeData = title.data();
  submenu.hSubMenu = popup;
  append(extensions, submenu);
}

// Every item with the status command, wherever the user's customisation put it.
void refresh(HMENU menu, UINT status_id) {
  const int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) continue;
    // An item that opens a submenu is searched, not compared, so its own id never counts as a
    // match.
    if (item.hSubMenu != nullptr) {
      refresh(item.hSubMenu, status_id);
      continue;
    }
    if ((item.fType & MFT_SEPARATOR) != 0 || item.wID != status_id) continue;
    std::wstring text = support::widen(ops::status_text());
    MENUITEMINFOW update{};
    update.cbSize = sizeof update;
    // The id is left out of the mask, so the item keeps its command and can be found again at the
    // next display.
    update.fMask = MIIM_STRING | MIIM_STATE;
    update.dwTypeData = text.data();
    update.fState = MFS_DISABLED | MFS_GRAYED;
    if (!SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &update)) {
      support::log_line("メニュー: 状態表示を更新できない (SetMenuItemInfo=false)");
    }
  }
}

}  // namespace

void set_menu_ready() { g_ready.store(true); }

void menu_hook(const char* menu_name, void* menu, int flag) {
  support::guard(
      [&] {
        if (menu_name == nullptr || !g_ready.load()) return;
        if (std::strcmp(menu_name, "Main extensions") != 0) return;
        const auto handle = static_cast<HMENU>(menu);
        if (flag == 1) {
          store(handle);
          // Without a command of its own (its registration failed) the line cannot be found.
          if (const int status = command_ids().status; status != 0) refresh(handle, static_cast<UINT>(status));
        } else if (flag == 0) {
          build(handle);
        }
      },
      [](std::string_view) { support::log_line("menu: panic を止めた"); });
}

}  // namespace tavrel::plugin
