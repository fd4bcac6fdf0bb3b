#pragma once
// A child's command line from an argument list, quoted so that CommandLineToArgvW and the C
// runtime's argv parser give back exactly the same list. Pure. (The launcher has its own copy
// of these rules: the two deliverables share no code.)
#include <span>
#include <string>
#include <string_view>

namespace tavrel::support {

// Quoted only when it must be, backslashes doubled only where they precede a quote.
std::wstring quote_argument(std::wstring_view argument);

// The program name is always quoted and taken literally (no backslash rules apply to it).
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace tavrel::support
