/*
 * Shapes error text: code 5 with "Access is denied.\r\n" gives "Access is denied. (os error 5)",
 * and a blank message gives "Unknown error 5 (os error 5)".
 */
#include "support/os_error_text.h"

#include <fmt/format.h>

namespace tavrel::support {

std::string shape_os_error(std::string_view system_message, std::uint32_t code) {
  while (!system_message.empty()) {
    const char last = system_message.back();
    if (last != '\r' && last != '\n' && last != ' ' && last != '\t') break;
    system_message.remove_suffix(1);
  }
  if (system_message.empty()) return fmt::format("Unknown error {} (os error {})", code, code);
  return fmt::format("{} (os error {})", system_message, code);
}

}  // namespace tavrel::support
