#include "support/command_line.h"

#include <cstddef>

namespace tavrel::support {

std::wstring quote_argument(std::wstring_view argument) {
  // Line feed and vertical tab are quoted too: some parsers take them for white space.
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
    // Backslashes before a quote escape it: double them, then escape the quote.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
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

}  // namespace tavrel::support
