/*
 * Fetches the system's message for an error code and passes it on to be shaped.
 */
#include "support/os_error.h"

#include "support/handles.h"
#include "support/os_error_text.h"
#include "support/win_text.h"

namespace tavrel::support {

std::string os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocates the buffer with LocalAlloc. On failure it stays null, and the empty
  // message selects the "Unknown error" text.
  const UniqueLocal owner(buffer);
  const std::string message = length == 0 ? std::string() : narrow({buffer, length});
  return shape_os_error(message, code);
}

std::string last_os_error() { return os_error(GetLastError()); }

}  // namespace tavrel::support
