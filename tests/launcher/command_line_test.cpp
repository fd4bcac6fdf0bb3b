// Quoting in the standard Windows form. The round trip through the system's own parser is in
// argument_round_trip_test.cpp (Windows only); these pin the exact forms on both toolchains.
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(CommandLine, QuotesOnlyWhatMustBeQuoted) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const std::vector<Case> cases = {
      {L"plain", L"plain"},
      {L"C:\\dir\\file.wav", L"C:\\dir\\file.wav"},  // backslashes without a quote stay single
      {L"trail\\", L"trail\\"},                      // unquoted, so no closing quote to protect
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nfeed", L"\"line\nfeed\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"\"", L"\"\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},                                // a\"b: the backslash doubled, the quote escaped
      {L"C:\\Program Files\\X\\", L"\"C:\\Program Files\\X\\\\\""},  // trailing backslash before the closing quote
      {L"two\\\\ end\\\\", L"\"two\\\\ end\\\\\\\\\""},
      {L"--opt=\"x y\"", L"\"--opt=\\\"x y\\\"\""},
      {L"caf\u00e9", L"caf\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
  }
}

TEST(CommandLine, ProgramIsQuotedAndArgumentsFollowInOrder) {
  const std::vector<std::wstring> arguments = {L"show", L"similar", L"C:\\a b\\x.wav", L""};
  EXPECT_EQ(build_command_line(L"C:\\Program Files\\Tavrel\\tavrel.exe", arguments),
            L"\"C:\\Program Files\\Tavrel\\tavrel.exe\" show similar \"C:\\a b\\x.wav\" \"\"");
  EXPECT_EQ(build_command_line(L"tavrel.exe", {}), L"\"tavrel.exe\"");
}

}  // namespace
}  // namespace launcher
