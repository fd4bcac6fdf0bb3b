#pragma once
// The host functions the stand-in implements. Each has exactly the type the extension
// declares (checked where the registry is built); the ones not yet implemented here are
// served by a function that reports the call and aborts, so a test can never pass by
// calling into a host function that does nothing.
#include "api/host_functions.h"

namespace reaper_sim {

struct Impl {
  static int ShowMessageBox(const char* msg, const char* title, int type);
  static void ShowConsoleMsg(const char* msg);
  static const char* GetAppVersion();
  static const char* GetResourcePath();
  static HWND GetMainHwnd();
  static bool AddExtensionsMainMenu();
};

}  // namespace reaper_sim
