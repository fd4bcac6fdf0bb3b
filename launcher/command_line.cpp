#include "launcher/command_line.h"

#include <cstddef>

namespace launcher {

std::wstring quote_argument(std::wstring_view argument) {
  // Spaces and tabs separate arguments; line feed and vertical tab are quoted as well because
  // some parsers treat them as white space too. An empty argument needs quotes to exist at all.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are escapes: double them, then escape the quote itself.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes precede the closing quote, so they are doubled too.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments) {
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const std::wstring& argument : arguments) {
    line.push_back(L' ');
    line.append(quote_argument(argument));
  }
  return line;
}

}  // namespace launcher
