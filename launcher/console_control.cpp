/*
 * Turns Ctrl+C and Ctrl+Break into a flag, atomic because Windows calls the handler on a thread of
 * its own.
 */
#include "launcher/console_control.h"

namespace launcher {

std::atomic<bool>& ctrl_c_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ctrl_c_flag().store(true);
    return TRUE;
  }
  return FALSE;
}

DWORD install_console_handler() { return SetConsoleCtrlHandler(&on_console_event, TRUE) ? 0 : GetLastError(); }

}  // namespace launcher
