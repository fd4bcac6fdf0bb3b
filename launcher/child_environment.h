#pragma once
// The child's environment: the launcher's own plus the two variables that tell Tavrel it runs
// behind the launcher. Built as a block for CreateProcessW rather than by changing the
// launcher's own environment.
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::wstring_view kRelayVariable = L"TAVREL_CLI_RELAY";
inline constexpr std::wstring_view kStdinTtyVariable = L"TAVREL_CLI_STDIN_TTY";

// The entries ("name=value") of an environment block: strings ended by a NUL, the block ended
// by an empty one. A null block has no entries.
std::vector<std::wstring> split_environment_block(const wchar_t* block);

// A block (double-NUL ended) of the parent's entries, where any earlier TAVREL_CLI_RELAY or
// TAVREL_CLI_STDIN_TTY (names compare without regard to case, as Windows does) is replaced by
// TAVREL_CLI_RELAY=1 and TAVREL_CLI_STDIN_TTY=1 or 0. The two are placed in name order, as
// CreateProcessW asks of a block.
std::wstring child_environment(const std::vector<std::wstring>& parent_entries, bool stdin_is_terminal);

}  // namespace launcher
