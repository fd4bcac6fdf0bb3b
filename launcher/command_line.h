#pragma once
// Rebuilding a command line from an argument list, so that the child's CommandLineToArgvW
// (and the C runtime's argv parser) give back exactly the same list.
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// One argument in the standard Windows quoting: quoted only when it must be, backslashes
// doubled only where they precede a quote, embedded quotes escaped.
std::wstring quote_argument(std::wstring_view argument);

// The program name is always quoted and taken literally: the parsers apply no backslash rules
// to it, and a Windows path cannot contain a double quote.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace launcher
