#pragma once
// Running tavrel-cli.exe from a worker thread: no window, its standard output read while it
// runs (only the end of it kept), at most 15 seconds whatever it writes.
#include <string>
#include <vector>

#include "library/launcher_answer.h"

namespace tavrel::library {

// Any thread but REAPER's main thread: blocks until the launcher ends, or terminates it after
// 15 seconds (read on support's monotonic clock, which tests move by hand).
LauncherResult run_launcher(const std::string& launcher, const std::vector<std::string>& arguments);

}  // namespace tavrel::library
