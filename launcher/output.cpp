/*
 * Sends the launcher's own output to the standard handles, quietly doing nothing where a handle is
 * absent. report formats an error both ways and passes the results to the two writers.
 */
#include "launcher/output.h"

#include <windows.h>

#include "launcher/win_text.h"

namespace launcher {
namespace {

void write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile may take only part of the bytes, hence the loop; a write of zero bytes ends it, as
    // it would otherwise never finish.
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

void write_stdout(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  write_bytes(out, bytes);
}

void write_stderr(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so it tells a console from a file or pipe.
  if (GetConsoleMode(err, &mode)) {
    const std::wstring wide = widen(text);
    DWORD written = 0;
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  write_bytes(err, text);
}

void report(const LauncherError& error) {
  write_stdout(error_json_line(error));
  write_stderr(error_stderr_lines(error));
}

}  // namespace launcher
