#pragma once
// The stand-in's menus: real Win32 menus handed to the extensions' "hookcustommenu" hooks the
// way REAPER does it. REAPER initialises each menu once (flag 0) and calls the hooks again
// (flag 1) every time the menu is about to show (doc). The Extensions menu exists only once an
// extension has asked for it with AddExtensionsMainMenu (doc); its menu id "Main extensions"
// is what public extensions compare with (code). A "Main file" menu is built beside it, so an
// extension that fills every menu it is handed shows up.
#include <windows.h>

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

  // Builds the menus (once) and hands each to every hook with flag 0.
  void build(const std::vector<void*>& hooks);
  // The hooks with flag 1, as before a display; the menu as it would show (null when none).
  HMENU show_extensions(const std::vector<void*>& hooks);

  HMENU extensions() const { return extensions_; }
  HMENU file() const { return file_; }

 private:
  bool extensions_requested_ = false;
  bool built_ = false;
  HMENU extensions_ = nullptr;
  HMENU file_ = nullptr;
};

// Looks an item up by command id in a menu and its submenus: true when found and enabled.
bool menu_item_enabled(HMENU menu, UINT id, bool* found);

}  // namespace reaper_sim
