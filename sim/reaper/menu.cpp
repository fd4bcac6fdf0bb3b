/*
 * Keeps two copies of the Extensions menu: the one the hooks filled at flag 0, which stays as a
 * template, and a throwaway copy made for each display. The first build fills the template and
 * checks it for item states, and show_extensions then derives the display copy from it. Without a
 * template there is nothing to show and the result is null. The caller passes the hook list to
 * both steps, so hooks can differ between them.
 */
#include "menu.h"

#include <string>

#include "api/reaper_abi.h"

namespace reaper_sim {
namespace {

void call_hooks(const std::vector<void*>& hooks, const char* name, HMENU menu, int flag) {
  for (void* hook : hooks) reinterpret_cast<HookCustomMenuCallback>(hook)(name, menu, flag);
}

void append_item(HMENU menu, const wchar_t* text, UINT id) {
  // dwTypeData is a non-const pointer, so the text goes into a writable copy.
  std::wstring buffer = text;
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING | MIIM_ID;
  item.dwTypeData = buffer.data();
  item.wID = id;
  InsertMenuItemW(menu, static_cast<UINT>(GetMenuItemCount(menu)), TRUE, &item);
}

std::wstring item_text(HMENU menu, UINT position) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING;
  if (!GetMenuItemInfoW(menu, position, TRUE, &item)) return {};
  // The first call reports the length without the terminator, so the buffer needs one more: "Open
  // project..." gives 15, 16 are allocated, and the second call sets cch back to 15 for the
  // resize.
  std::wstring text(item.cch + 1, L'\0');
  item.dwTypeData = text.data();
  item.cch = static_cast<UINT>(text.size());
  if (!GetMenuItemInfoW(menu, position, TRUE, &item)) return {};
  text.resize(item.cch);
  return text;
}

// Checked, grayed, disabled, default or highlighted items anywhere in the menu.
void find_states(HMENU menu, const char* name, std::vector<std::string>& misuse) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_ID;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) continue;
    // MFS_ENABLED is 0, so a single state bit is enough to differ.
    if (item.fState != MFS_ENABLED) {
      std::string text;
      for (const wchar_t c : item_text(menu, static_cast<UINT>(i))) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      misuse.push_back(std::string("hookcustommenu: a state was set at flag 0 in \"") + name + "\" (item \"" + text +
                       "\", id " + std::to_string(item.wID) + ")");
    }
    if (item.hSubMenu != nullptr) find_states(item.hSubMenu, name, misuse);
  }
}

// A new menu with what a customised menu keeps of this one.
HMENU rebuild(HMENU from) {
  const HMENU to = CreatePopupMenu();
  const int count = GetMenuItemCount(from);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(from, static_cast<UINT>(i), TRUE, &item)) continue;
    MENUITEMINFOW copy{};
    copy.cbSize = sizeof copy;
    std::wstring text = item_text(from, static_cast<UINT>(i));
    if ((item.fType & MFT_SEPARATOR) != 0) {
      copy.fMask = MIIM_FTYPE;
      copy.fType = MFT_SEPARATOR;
    } else if (item.hSubMenu != nullptr) {
      copy.fMask = MIIM_STRING | MIIM_SUBMENU;
      copy.dwTypeData = text.data();
      // Once inserted, the submenu belongs to its parent, and DestroyMenu on the top menu frees
      // the whole tree.
      copy.hSubMenu = rebuild(item.hSubMenu);
    } else if (item.wID != 0) {
      copy.fMask = MIIM_STRING | MIIM_ID;
      copy.dwTypeData = text.data();
      copy.wID = item.wID;
    } else {
      continue;  // nothing to find it by
    }
    InsertMenuItemW(to, static_cast<UINT>(GetMenuItemCount(to)), TRUE, &copy);
  }
  return to;
}

}  // namespace

Menus::~Menus() {
  if (extensions_ != nullptr) DestroyMenu(extensions_);  // with the submenus extensions added
  if (shown_ != nullptr) DestroyMenu(shown_);
  if (file_ != nullptr) DestroyMenu(file_);
}

std::vector<std::string> Menus::build(const std::vector<void*>& hooks) {
  std::vector<std::string> misuse;
  // Extensions must be requested before this first call, or by a hook during the "Main file" pass;
  // after that extensions_ stays null.
  if (built_) return misuse;
  built_ = true;
  file_ = CreatePopupMenu();
  append_item(file_, L"New project", 40023);
  append_item(file_, L"Open project...", 40025);
  call_hooks(hooks, "Main file", file_, 0);
  find_states(file_, "Main file", misuse);
  if (extensions_requested_) {
    extensions_ = CreatePopupMenu();
    call_hooks(hooks, "Main extensions", extensions_, 0);
    find_states(extensions_, "Main extensions", misuse);
  }
  return misuse;
}

HMENU Menus::show_extensions(const std::vector<void*>& hooks) {
  if (extensions_ == nullptr) return nullptr;
  // Made before the old one goes, so that the handle is a new one.
  const HMENU previous = shown_;
  shown_ = rebuild(extensions_);
  if (previous != nullptr) DestroyMenu(previous);
  // States set here land on the copy, so the next display starts without them. The returned handle
  // is valid until the next call or the destructor.
  call_hooks(hooks, "Main extensions", shown_, 1);
  return shown_;
}

// The caller sets *found to false first, since it is only ever set to true here. The search is
// depth-first and the first match decides.
bool menu_item_enabled(HMENU menu, UINT id, bool* found) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) continue;
    if (item.hSubMenu != nullptr) {
      if (menu_item_enabled(item.hSubMenu, id, found)) return true;
      // Tells a disabled match from no match: if id 7 is grayed in this submenu, the search ends
      // with false even when a later item 7 is enabled.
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
