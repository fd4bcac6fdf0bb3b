#pragma once
// The diagnostic log: one line to standard error, then the same line to ext.log once the
// log folder is known. Callable from any thread at any time; it never fails its caller.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::support {

void log_line(std::string_view message) noexcept;

template <class... Args>
void log_fmt(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    log_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

// Set once the log folder exists, during load; from then on lines also reach the file.
void set_log_file(std::wstring path);
std::optional<std::wstring> log_file();

}  // namespace tavrel::support
