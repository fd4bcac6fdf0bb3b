#include "library/launcher_setting_text.h"

#include <nlohmann/json.hpp>

#include "support/win_path.h"

namespace tavrel::library {

std::optional<std::string> read_launcher_setting(std::string_view text) {
  try {
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;  // a parse failure is "discarded", not an object
    const auto member = value.find(kLauncherKey);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    const auto& path = member->get_ref<const std::string&>();
    if (!support::is_absolute_windows_path(path)) return std::nullopt;
    return path;
  } catch (...) {  // out of memory: the file is as good as unreadable
    return std::nullopt;
  }
}

std::string launcher_setting_text(std::string_view path) {
  const nlohmann::json value = {{kLauncherKey, path}};
  // Paths reach us as valid UTF-8; replacing keeps a stray byte from throwing here.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrel::library
