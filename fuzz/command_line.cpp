// The command-line quoting of the extension and of the launcher (two copies of the same
// rules), round-tripped through a parser of the Windows rules. The input is the program
// and then the arguments, separated by NUL bytes.
#include "launcher/command_line.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "support/command_line.h"

namespace {

using namespace tavrel;

bool is_space(wchar_t c) { return c == L' ' || c == L'\t'; }

// CommandLineToArgvW and the Microsoft C runtime (2008 and later): the program name ends at
// the next quote when it starts with one (no escapes), else at white space. In arguments,
// 2n backslashes before a quote give n and the quote opens or closes a quoted part; 2n+1
// give n and a literal quote; backslashes before anything else are literal. Inside a quoted
// part, "" is a literal quote. Space and tab separate arguments outside quoted parts.
std::vector<std::wstring> parse_windows_command_line(std::wstring_view line) {
  std::vector<std::wstring> argv;
  std::size_t i = 0;
  std::wstring program;
  if (!line.empty() && line[0] == L'"') {
    for (i = 1; i < line.size() && line[i] != L'"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !is_space(line[i]); ++i) program += line[i];
  }
  argv.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_space(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t count = 0;
        for (; i < line.size() && line[i] == L'\\'; ++i) ++count;
        if (i < line.size() && line[i] == L'"') {
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) {
            argument += L'"';
            ++i;
          }
        } else {
          argument.append(count, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    argv.push_back(std::move(argument));
  }
  return argv;
}

// Bytes to UTF-16 code units: ASCII as it is, the rest spread over other planes, including
// lone surrogates and the ideographic space (not a separator for these parsers).
wchar_t unit_of(std::uint8_t byte) {
  if (byte < 0x80) return static_cast<wchar_t>(byte);
  if (byte == 0xFF) return static_cast<wchar_t>(0x3000);
  if (byte >= 0xF0) return static_cast<wchar_t>(0xD800 + byte);
  return static_cast<wchar_t>(0x0100 + byte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += unit_of(data[i]);
    }
  }
  // A Windows path cannot hold a double quote.
  std::wstring program;
  for (const wchar_t c : parts[0]) {
    if (c != L'"') program += c;
  }
  const std::span<const std::wstring> arguments(parts.begin() + 1, parts.end());

  std::vector<std::wstring> expected = {program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  const std::wstring extension_line = support::build_command_line(program, arguments);
  const std::wstring launcher_line = launcher::build_command_line(program, arguments);
  FUZZ_CHECK(parse_windows_command_line(extension_line) == expected);
  FUZZ_CHECK(parse_windows_command_line(launcher_line) == expected);
  FUZZ_CHECK(extension_line == launcher_line);

  // An argument without white space or quotes goes as it is.
  for (const std::wstring& argument : arguments) {
    const bool plain = !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos;
    FUZZ_CHECK(plain == (support::quote_argument(argument) == argument));
  }
  return 0;
}
