// The extension's own copy of the Windows quoting rules (checked against the system's parser
// by the launcher's round-trip tests for the launcher's copy, and end to end by the stand-in
// Tavrel reporting the arguments it received).
#include "support/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrel::support {
namespace {

TEST(CommandLine, QuotesOnlyWhatMustBeQuoted) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"show", L"show"},
      {L"", L"\"\""},
      {L"C:\\Sound Library\\kick.wav", L"\"C:\\Sound Library\\kick.wav\""},
      {L"C:\\Program Files\\X\\", L"\"C:\\Program Files\\X\\\\\""},
      {L"trail\\", L"trail\\"},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"\"", L"\"\\\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"kick [0.000-1.500 s].wav", L"\"kick [0.000-1.500 s].wav\""},
      {L"--delete-source", L"--delete-source"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted);
  const std::vector<std::wstring> arguments = {L"probe", L"files", L"C:\\a b\\c.wav"};
  EXPECT_EQ(build_command_line(L"C:\\Tavrel\\tavrel-cli.exe", arguments),
            L"\"C:\\Tavrel\\tavrel-cli.exe\" probe files \"C:\\a b\\c.wav\"");
}

}  // namespace
}  // namespace tavrel::support
