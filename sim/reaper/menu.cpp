#include "menu.h"

#include <string>

#include "api/reaper_abi.h"

namespace reaper_sim {
namespace {

void call_hooks(const std::vector<void*>& hooks, const char* name, HMENU menu, int flag) {
  for (void* hook : hooks) reinterpret_cast<HookCustomMenuCallback>(hook)(name, menu, flag);
}

void append_item(HMENU menu, const wchar_t* text, UINT id) {
  std::wstring buffer = text;
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING | MIIM_ID;
  item.dwTypeData = buffer.data();
  item.wID = id;
  InsertMenuItemW(menu, static_cast<UINT>(GetMenuItemCount(menu)), TRUE, &item);
}

}  // namespace

Menus::~Menus() {
  if (extensions_ != nullptr) DestroyMenu(extensions_);  // with the submenus extensions added
  if (file_ != nullptr) DestroyMenu(file_);
}

void Menus::build(const std::vector<void*>& hooks) {
  if (built_) return;
  built_ = true;
  file_ = CreatePopupMenu();
  append_item(file_, L"New project", 40023);
  append_item(file_, L"Open project...", 40025);
  call_hooks(hooks, "Main file", file_, 0);
  if (extensions_requested_) {
    extensions_ = CreatePopupMenu();
    call_hooks(hooks, "Main extensions", extensions_, 0);
  }
}

HMENU Menus::show_extensions(const std::vector<void*>& hooks) {
  if (extensions_ != nullptr) call_hooks(hooks, "Main extensions", extensions_, 1);
  return extensions_;
}

bool menu_item_enabled(HMENU menu, UINT id, bool* found) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) continue;
    if (item.hSubMenu != nullptr) {
      if (menu_item_enabled(item.hSubMenu, id, found)) return true;
      if (*found) return false;
      continue;
    }
    if ((item.fType & MFT_SEPARATOR) == 0 && item.wID == id) {
      *found = true;
      return (item.fState & MFS_DISABLED) == 0;
    }
  }
  return false;
}

}  // namespace reaper_sim
