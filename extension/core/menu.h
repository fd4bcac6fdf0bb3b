#pragma once
// The "Tavrel" submenu of REAPER's Extensions menu: a disabled status line that tells whether
// Tavrel is connected, then the two actions.
#include <windows.h>

namespace tavrel::core {

// Tags the status line so that it is found again when the menu is about to show.
inline constexpr ULONG_PTR kStatusLineTag = 0x54565354;

// Set once, just before the hook is registered; the hook does nothing until then.
void set_menu_ready();
bool menu_ready();

// The "hookcustommenu" callback.
void menu_hook(const char* menu_name, void* menu, int flag);

// The Extensions menu REAPER handed over when it built it; null before that.
HMENU extensions_menu();

}  // namespace tavrel::core
