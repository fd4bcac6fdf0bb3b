// The stand-in tavrel.exe itself, run directly: other tests rely on its script doing what it
// says, so the parts they lean on are checked here.
#include <gtest/gtest.h>

#include "launcher_process.h"

namespace launcher_test {
namespace {

std::wstring stand_in() { return bin_folder() + L"\\tavrel.exe"; }

// The answers Tavrel gives to the extension's commands, selected by argument patterns from a
// script file, with the hand-over of a rendered file deleting it and its folder.
TEST(StandIn, ScriptFileAnswersTheExtensionsCommands) {
  const tavrel::testing::TempDir temp;
  const std::wstring script = temp / L"tavrel.script";
  const std::wstring calls = temp / L"calls.jsonl";
  // The expected results below rest on the catch-all block coming last: it also fits calls that
  // earlier blocks answer, and those must win. Arguments count from 1, so {arg3} is the path after
  // "show similar". {arg3:json} stands inside quotes and supplies only the escaped text. The
  // delete precedes the rmdir so that the folder is empty by then.
  tavrel::testing::write_file(script,
                              "# answers\r\n"
                              "record " +
                                  utf8(calls) +
                                  "\r\n"
                                  "on probe files *\r\n"
                                  "  exit 4\r\n"
                                  "on show similar * --delete-source --delete-source-dir\r\n"
                                  "  print {\"ok\":true,\"result\":{\"path\":\"{arg3:json}\",\"warnings\":[\"w\"]}}\r\n"
                                  "  delete {arg3}\r\n"
                                  "  rmdir {arg3:dir}\r\n"
                                  "on show sound *\r\n"
                                  "  print {\"ok\":false,\"error\":{\"code\":\"notFound\",\"message\":\"m\"}}\r\n"
                                  "  exit 2\r\n"
                                  "on ...\r\n"
                                  "  exit 3\r\n");
  // The spaces in the folder and file names also check that a path stays one argument on the
  // command line.
  CreateDirectoryW((temp / L"render 1").c_str(), nullptr);
  const std::wstring rendered = temp / L"render 1\\take 1.wav";
  tavrel::testing::write_file(rendered, "RIFF");

  struct Case {
    std::vector<std::wstring> arguments;
    DWORD code;
    std::string out;
  };
  // "show similar" without the two delete flags must miss the longer pattern and fall through to
  // exit 3, as must the call without arguments. The rendered file is used by one case only, since
  // that case deletes it.
  const std::vector<Case> cases = {
      {{L"probe", L"files", L"C:\\a.wav"}, 4, ""},
      {{L"show", L"sound", L"C:\\a.wav"}, 2, "{\"ok\":false,\"error\":{\"code\":\"notFound\",\"message\":\"m\"}}\n"},
      {{L"show", L"similar", L"C:\\a.wav"}, 3, ""},
      {{L"show", L"similar", rendered, L"--delete-source", L"--delete-source-dir"},
       0,
       "{\"ok\":true,\"result\":{\"path\":" + nlohmann::json(utf8(rendered)).dump() + ",\"warnings\":[\"w\"]}}\n"},
      {{}, 3, ""},
  };
  for (const Case& c : cases) {
    const Result result =
        run(stand_in(), {.arguments = c.arguments,
                         .environment = {{L"TAVREL_SIM_SCRIPT", std::nullopt}, {L"TAVREL_SIM_SCRIPT_FILE", script}}});
    EXPECT_EQ(result.exit_code, c.code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
  // Both must be gone: the file through delete, its folder through rmdir.
  EXPECT_FALSE(tavrel::testing::file_exists(rendered));
  EXPECT_FALSE(tavrel::testing::file_exists(temp / L"render 1"));
  // The record line stands before every "on" block, so each of the five calls leaves one line,
  // whichever block answered it.
  const std::vector<std::string> recorded = tavrel::testing::split_lines(tavrel::testing::read_file(calls));
  ASSERT_EQ(recorded.size(), cases.size());
  // Index 3 is the fourth case; args counts from 0, so its element 2 is the script's {arg3}.
  EXPECT_EQ(nlohmann::json::parse(recorded[3]).at("args")[2], utf8(rendered));
}

TEST(StandIn, ReportsNullForUnsetVariablesAndDefaultsToReport) {
  const Result result = run(stand_in(), {.arguments = {L"x"},
                                         .environment = {{L"TAVREL_SIM_SCRIPT", std::nullopt},
                                                         {L"TAVREL_SIM_SCRIPT_FILE", std::nullopt},
                                                         {L"TAVREL_CLI_RELAY", std::nullopt},
                                                         {L"TAVREL_CLI_STDIN_TTY", L"0"}}});
  EXPECT_EQ(result.exit_code, 0u);
  const std::optional<nlohmann::json> report = last_json_line(result.out);
  ASSERT_TRUE(report.has_value()) << result.out;
  EXPECT_EQ(report->at("args"), nlohmann::json::array({"x"}));
  // Compares the whole object, so an unset variable must appear as null instead of being left out,
  // and an additional key would fail.
  EXPECT_EQ(report->at("env"), (nlohmann::json{{"TAVREL_CLI_RELAY", nullptr}, {"TAVREL_CLI_STDIN_TTY", "0"}}));
}

TEST(StandIn, BadScriptIsReportedWithItsLineAndExit99) {
  const Result result = run(stand_in(), {.environment = {{L"TAVREL_SIM_SCRIPT", L"report\nexit three"}}});
  EXPECT_EQ(result.exit_code, 99u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tavrel-sim: line 2: not a number: three\n");
}

TEST(StandIn, RepeatAndNegativeExitCodes) {
  const Result result = run(stand_in(), {.environment = {{L"TAVREL_SIM_SCRIPT", L"repeat 3 print ab\nexit -1"}}});
  // Exit codes are unsigned 32-bit values, so -1 comes back as 0xFFFFFFFF.
  EXPECT_EQ(result.exit_code, 0xFFFFFFFFu);
  EXPECT_EQ(result.out, "ab\nab\nab\n");
}

}  // namespace
}  // namespace launcher_test
