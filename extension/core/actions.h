#pragma once
// The two actions "Tavrel: Show in library" and "Tavrel: Find similar sounds", and the
// command hooks through which REAPER runs them.
#include "api/reaper_abi.h"

namespace tavrel::core {

struct CommandIds {
  int show = 0;  // 0: the registration failed
  int similar = 0;
};

// Registers both in REAPER's main section. They stay registered until REAPER exits (REAPER
// keeps custom actions; there is nothing to remove at unload).
CommandIds register_actions();
CommandIds command_ids();

// The "hookcommand" and "hookcommand2" callbacks: true for our two ids (handled), false for
// every other id so that it reaches its owner.
bool hook_command(int command, int flag);
bool hook_command2(KbdSectionInfo* section, int command, int val, int val2, int relmode, HWND hwnd);

}  // namespace tavrel::core
