#pragma once
// The actions "Tavrel: Show in library", "Tavrel: Find similar sounds" and "Tavrel: Show
// connection status" (the Extensions menu's status line), and the command hooks through which
// REAPER runs them.
#include "api/reaper_abi.h"

namespace tavrel::plugin {

struct CommandIds {
  int show = 0;  // 0: the registration failed (or was not made)
  int similar = 0;
  int status = 0;
  int manifest = 0;
  int select_library = 0;
};

// Registers the library actions ("Show in library", "Find similar sounds", "Write sound
// manifest", "Select library sounds in project") in REAPER's main section. They stay registered until REAPER
// exits (REAPER keeps custom actions; there is nothing to remove at unload).
CommandIds register_actions();
// Registers the status action, in every loaded state: it is how the menu's status line is found
// again, also when REAPER is too old for the rest.
int register_status_action();
CommandIds command_ids();

// The "hookcommand" and "hookcommand2" callbacks: true for our ids (handled), false for
// every other id so that it reaches its owner.
bool hook_command(int command, int flag);
bool hook_command2(KbdSectionInfo* section, int command, int val, int val2, int relmode, HWND hwnd);

}  // namespace tavrel::plugin
