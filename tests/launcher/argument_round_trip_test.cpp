// Arguments pass through tavrel-cli.exe unchanged: the quoting checked against the system's own
// parser, then whole lists through the launcher to the stand-in, which reports what it got.
// clang-format off
#include "launcher_process.h"  // windows.h, which shellapi.h needs first
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace launcher_test {
namespace {

// Arguments that break simple quoting. An empty one vanishes without quotes, backslashes change
// meaning only in front of a quote, and a trailing backslash would escape the closing quote once a
// space forces quoting. The last entry holds characters that matter to cmd.exe, which has no part
// in this route.
const std::vector<std::wstring> kTricky = {
    L"similar",
    L"C:\\Sounds\\kick drum.wav",
    L"",
    L"\"",
    L"a\"b",
    L"\"quoted\"",
    L"trail\\",
    L"two\\\\",
    L"C:\\Program Files\\X\\",
    L"\\\\server\\share\\file.wav",
    L"a\\\\\"b",
    L"\\",
    L"tab\there",
    L"line\nfeed",
    L"  leading and trailing  ",
    L"--opt=\"x y\"",
    L"caf\u00e9 \u65e5\u672c\u8a9e",
    L"\U0001F3B5 note",
    L"%PATH% ^& | < > ( )",
};

// Starts at 1 because element 0 is the program. If the system's parser fails, argv is null: the
// loop is skipped, LocalFree accepts the null, and the empty result fails the comparison in the
// caller.
std::vector<std::wstring> parse(const std::wstring& command_line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv != nullptr && i < count; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return arguments;
}

TEST(ArgumentRoundTrip, QuotingSurvivesCommandLineToArgvW) {
  for (const std::wstring& argument : kTricky) {
    const std::vector<std::wstring> one = {argument};
    // One argument at a time shows which one breaks; the whole list below shows that neighbours
    // keep their boundaries.
    EXPECT_EQ(parse(launcher::build_command_line(L"C:\\Program Files\\Tavrel\\tavrel.exe", one)), one)
        << utf8(argument);
  }
  EXPECT_EQ(parse(launcher::build_command_line(L"C:\\x\\tavrel.exe", kTricky)), kTricky);
}

// Without a report this records a failure and returns an empty list, so the caller's loop goes on
// to its next list.
std::vector<std::string> reported_arguments(const Result& result) {
  const std::optional<nlohmann::json> report = last_json_line(result.out);
  if (!report) {
    ADD_FAILURE() << "no report in: " << result.out << result.err;
    return {};
  }
  return report->at("args").get<std::vector<std::string>>();
}

TEST(ArgumentRoundTrip, ListsReachTavrelUnchanged) {
  const std::vector<std::vector<std::wstring>> lists = {
      {L"similar", L"C:\\Sounds\\kick drum.wav"},
      {L"show", L"similar", L"C:\\Users\\x\\AppData\\Local\\Temp\\tavrel-render\\r 1\\take.wav", L"--delete-source",
       L"--delete-source-dir"},
      kTricky,
      {L""},
      {L"ends with", L"trail\\"},
      {L"help"},
  };
  const Installation installation;
  for (const std::vector<std::wstring>& list : lists) {
    const Result result = run(installation.launcher(), {.arguments = list});
    EXPECT_EQ(result.exit_code, 0u);
    std::vector<std::string> expected;
    for (const std::wstring& argument : list) expected.push_back(utf8(argument));
    EXPECT_EQ(reported_arguments(result), expected);
    EXPECT_EQ(result.err, "");
  }
}

// An empty list differs from the list with one empty argument above: that one arrives as it is,
// while here the launcher puts in "help" itself.
TEST(ArgumentRoundTrip, NoArgumentsRunsHelp) {
  const Installation installation;
  const Result result = run(installation.launcher(), {});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(reported_arguments(result), std::vector<std::string>{"help"});
}

}  // namespace
}  // namespace launcher_test
