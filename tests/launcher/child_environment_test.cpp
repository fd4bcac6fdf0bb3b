/*
 * Checks how the child's environment block is made from the parent's entries: the launcher's two
 * variables go in at their sorted place, and a caller's own copies of them are dropped. The tests
 * pass a list to child_environment and take the block apart again with split_environment_block,
 * which the last test checks by itself.
 */
#include "launcher/child_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

// The ending is checked on the string with its real size: c_str() adds a NUL of its own, so a
// block one NUL short would still split correctly.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  EXPECT_TRUE(block.size() >= 2 && block.ends_with(std::wstring(L"\0\0", 2))) << "block must end with two NULs";
  return split_environment_block(block.c_str());
}

TEST(ChildEnvironment, AddsTheTwoVariablesInNameOrder) {
  const std::vector<std::wstring> parent = {L"=C:=C:\\work", L"PATH=C:\\bin", L"TEMP=C:\\t", L"windir=C:\\Windows"};
  EXPECT_EQ(entries_of(child_environment(parent, false)),
            (std::vector<std::wstring>{L"=C:=C:\\work", L"PATH=C:\\bin", L"TAVREL_CLI_RELAY=1",
                                       L"TAVREL_CLI_STDIN_TTY=0", L"TEMP=C:\\t", L"windir=C:\\Windows"}));
  EXPECT_EQ(entries_of(child_environment({}, true)),
            (std::vector<std::wstring>{L"TAVREL_CLI_RELAY=1", L"TAVREL_CLI_STDIN_TTY=1"}));
}

// A caller's own values (in any letter case) must not reach the child beside ours.
TEST(ChildEnvironment, ReplacesEarlierValuesWhateverTheirCase) {
  // The last two names are one letter longer and one part shorter than ours, so matching by prefix
  // would wrongly drop them.
  const std::vector<std::wstring> parent = {L"tavrel_cli_relay=0", L"Tavrel_Cli_Stdin_Tty=1", L"TAVREL_CLI_RELAYX=keep",
                                            L"TAVREL_CLI_STDIN=keep"};
  EXPECT_EQ(entries_of(child_environment(parent, false)),
            (std::vector<std::wstring>{L"TAVREL_CLI_RELAY=1", L"TAVREL_CLI_RELAYX=keep", L"TAVREL_CLI_STDIN=keep",
                                       L"TAVREL_CLI_STDIN_TTY=0"}));
}

TEST(ChildEnvironment, SplitsABlockIntoItsEntries) {
  // 19 is 3 + 5 + 7 characters, a NUL after each entry and the closing NUL.
  const std::wstring block(L"A=1\0B=x=y\0=D:=D:\\\0\0", 19);
  EXPECT_EQ(split_environment_block(block.c_str()), (std::vector<std::wstring>{L"A=1", L"B=x=y", L"=D:=D:\\"}));
  EXPECT_TRUE(split_environment_block(nullptr).empty());
}

}  // namespace
}  // namespace launcher
