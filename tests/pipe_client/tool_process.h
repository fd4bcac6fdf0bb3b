#pragma once
// Runs tavrel-pipe.exe (or another program beside the test program) as a child process and
// collects what it did.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::testing {

struct ToolRun {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, as written
  std::string err;  // standard error
};

// args are UTF-8 and quoted for the child's command line here. Without stdin_text the child
// reads an empty standard input (NUL).
ToolRun run_tavrel_pipe(const std::vector<std::string>& args, std::optional<std::string> stdin_text = std::nullopt);

// The same for another program beside the test program (such as the stand-in tavrel.exe).
ToolRun run_tool(std::wstring_view program, const std::vector<std::string>& args,
                 std::optional<std::string> stdin_text = std::nullopt);

}  // namespace tavrel::testing
