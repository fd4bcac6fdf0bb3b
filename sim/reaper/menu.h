#pragma once
// The stand-in's menus: real Win32 menus handed to the extensions' "hookcustommenu" hooks the
// way REAPER does it. REAPER initialises each menu once (flag 0) and calls the hooks again
// (flag 1) every time the menu is about to show (doc). The Extensions menu exists only once an
// extension has asked for it with AddExtensionsMainMenu (doc); its menu id "Main extensions"
// is what public extensions compare with (code). A "Main file" menu is built beside it, so an
// extension that fills every menu it is handed shows up.
//
// At flag 0 an extension must not set checked or grayed states and must not keep handles of
// the submenus it adds; everything later goes "relative to menu commands, not menu item
// positions, because these menus can be customized" (doc). How REAPER builds a customised menu
// is not verified (unk): here every display gets a new menu rebuilt from the flag-0 one by
// command ids, as a customised menu would be: texts, command ids, separators and submenus are
// kept; item data and items without a command id are dropped. A state set at flag 0 is recorded.
#include <windows.h>

#include <string>
#include <vector>

namespace reaper_sim {

class Menus {
 public:
  Menus() = default;
  ~Menus();
  Menus(const Menus&) = delete;
  Menus& operator=(const Menus&) = delete;

  void request_extensions() { extensions_requested_ = true; }
  bool extensions_requested() const { return extensions_requested_; }

  // Builds the menus (once) and hands each to every hook with flag 0; returns what the hooks
  // did there that REAPER forbids, one text per misuse.
  std::vector<std::string> build(const std::vector<void*>& hooks);
  // Before a display: a new menu rebuilt from the flag-0 Extensions menu, handed to the hooks
  // with flag 1; the menu as it would show (null when none). The previous one is destroyed.
  HMENU show_extensions(const std::vector<void*>& hooks);

  HMENU extensions() const { return extensions_; }  // as the hooks left it at flag 0
  HMENU shown() const { return shown_; }
  HMENU file() const { return file_; }

 private:
  bool extensions_requested_ = false;
  bool built_ = false;
  HMENU extensions_ = nullptr;
  HMENU shown_ = nullptr;
  HMENU file_ = nullptr;
};

// Looks an item up by command id in a menu and its submenus: true when found and enabled.
bool menu_item_enabled(HMENU menu, UINT id, bool* found);

}  // namespace reaper_sim
