#pragma once
// Runs tavrel-pipe.exe (beside the test program) as a child process and collects what it did.
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace tavrel::testing
