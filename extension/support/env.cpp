/*
 * Reads one environment variable, retrying with a larger buffer until the value fits.
 */
#include "support/env.h"

#include <windows.h>

#include "support/win_text.h"

namespace tavrel::support {

std::optional<std::string> env_var(std::wstring_view name) {
  const std::wstring key(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // A variable set to an empty value also returns 0, so an old error code must not be left to
    // pass for "not found".
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n includes the terminator when the buffer was too small
  }
}

}  // namespace tavrel::support
