#pragma once
#include <windows.h>

namespace launcher {

// Whether standard input is a terminal: a console, or a pipe named like an MSYS or Cygwin
// pseudo-terminal. A missing or invalid handle, a file, the NUL device or any other pipe is not.
bool is_terminal_input(HANDLE input);

}  // namespace launcher
