#pragma once
// The console control handler and the Ctrl+C flag it sets.
#include <windows.h>

#include <atomic>

namespace launcher {

// Set once Ctrl+C or Ctrl+Break arrived; read by the main thread before the start and while
// waiting.
std::atomic<bool>& ctrl_c_flag();

// Ctrl+C and Ctrl+Break set the flag and count as handled, so the launcher keeps running and
// gives the child its grace time. Close, log-off and shut-down are left to Windows: it ends
// the launcher, and the job then ends the child.
BOOL WINAPI on_console_event(DWORD event);

// Installs on_console_event for the rest of the process's life (a handler removed before the
// exit would let a late Ctrl+C replace the child's exit code). 0 when installed, else the
// system error.
DWORD install_console_handler();

}  // namespace launcher
