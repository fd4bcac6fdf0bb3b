/*
 * Recognises a pipe name by its prefix and a later "-pty", with one leading backslash optional.
 */
#include "launcher/pty_pipe_name.h"

namespace launcher {

bool is_pty_pipe_name(std::wstring_view name) {
  if (name.starts_with(L'\\')) name.remove_prefix(1);
  if (!name.starts_with(L"msys-") && !name.starts_with(L"cygwin-")) return false;
  return name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace launcher
