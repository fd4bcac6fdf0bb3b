/*
 * Swaps the file name at the end of a path for tavrel.exe, keeping the last separator.
 */
#include "launcher/child_path.h"

namespace launcher {

std::wstring child_program_path(std::wstring_view own_path) {
  const std::size_t separator = own_path.find_last_of(L"\\/");
  std::wstring path;
  if (separator != std::wstring_view::npos) path = own_path.substr(0, separator + 1);
  path += L"tavrel.exe";
  return path;
}

}  // namespace launcher
