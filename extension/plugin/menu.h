#pragma once
// The "Tavrel" submenu of REAPER's Extensions menu: a status line that tells whether Tavrel is
// connected (the action "Tavrel: Show connection status"), then the two actions. REAPER's rules:
// items are only added at flag 0 (no state set, no submenu handle kept); at flag 1 the status
// line is found by its command id, since a customised menu keeps commands, not positions.
#include <windows.h>

namespace tavrel::plugin {

// Set once, just before the hook is registered; the hook does nothing until then.
void set_menu_ready();

// The "hookcustommenu" callback.
void menu_hook(const char* menu_name, void* menu, int flag);

}  // namespace tavrel::plugin
