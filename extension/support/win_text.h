#pragma once
// The two conversions at the Win32 edge (wchar_t is UTF-16 there).
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace tavrel::support {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows only");

inline std::wstring widen(std::string_view text) {
  const std::u16string u = utf8_to_utf16(text);
  return {u.begin(), u.end()};
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

}  // namespace tavrel::support
