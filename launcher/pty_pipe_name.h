#pragma once
#include <string_view>

namespace launcher {

// Whether a pipe's name (as the file-name query gives it, e.g. "\msys-1888ae32e00d56aa-pty0-from-master")
// marks an MSYS or Cygwin pseudo-terminal. Their terminals hand programs pipes, not consoles,
// so this is how a program behind mintty or a Git Bash window learns it sits at a terminal.
bool is_pty_pipe_name(std::wstring_view name);

}  // namespace launcher
