#include "copy/copy_names.h"

#include <fmt/format.h>

namespace tavrel::copy {

std::string candidate_name(std::string_view file_name, int n) {
  if (n <= 1) return std::string(file_name);
  const std::size_t dot = file_name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", file_name, n);
  return fmt::format("{} ({}){}", file_name.substr(0, dot), n, file_name.substr(dot));
}

}  // namespace tavrel::copy
