#include "launcher/standard_input.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "launcher/pty_pipe_name.h"

namespace launcher {

bool is_terminal_input(HANDLE input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(input);
  if (type == FILE_TYPE_CHAR) {
    // The NUL device is a character device too; only a console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(input, &mode) != 0;
  }
  if (type != FILE_TYPE_PIPE) return false;
  // FILE_NAME_INFO holds the length in bytes and the name (not NUL-ended) after it.
  std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t));
  if (!GetFileInformationByHandleEx(input, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return is_pty_pipe_name(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

}  // namespace launcher
