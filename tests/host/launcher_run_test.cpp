// Running tavrel-cli.exe the way the actions do, against the stand-in Tavrel behind it.
#include "library/launcher_run.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "launcher_install.h"
#include "support/os_error.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// gtest builds a fixture object per test, so each test gets a throw-away install of its own and
// sees no calls recorded by another.
class LauncherRun : public ::testing::Test {
 protected:
  library::LauncherResult run(const std::string& script, const std::vector<std::string>& arguments = {"probe"}) {
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen(script));
    return library::run_launcher(install_.launcher(), arguments);
  }
  LauncherInstall install_;
};

TEST_F(LauncherRun, ExitCodesAndAnswerLines) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::int32_t> exit_code;
    std::optional<json> answer;
  };
  // The last line that parses as JSON is the answer, whatever text surrounds it. The two floods
  // carry 4000 x 200 = 800,000 and 6000 x 200 = 1,200,000 characters, and both still yield the
  // final line. The last exit code has its top bit set, hence the cast: as a signed 32-bit value
  // it is -1073741510.
  const Case cases[] = {
      {"two JSON lines", "print {\"n\":1}\nprint {\"n\":2}", 0, json{{"n", 2}}},
      {"JSON then text", "print {\"n\":1}\nprint done\nexit 1", 1, json{{"n", 1}}},
      {"invalid UTF-8 beside JSON", "print {\"n\":1}\nbytes ff 0a\nexit 2", 2, std::nullopt},
      {"no output, not running", "exit 3", 3, std::nullopt},
      {"CR LF, no final line feed", "bytes 7b 7d 0d 0a 7b 22 6e 22 3a 35 7d\nexit 7", 7, json{{"n", 5}}},
      {"a large output before the answer", "repeat 4000 print " + std::string(200, 'x') + "\nprint {\"n\":3}", 0,
       json{{"n", 3}}},
      {"more output than is kept before the answer", "repeat 6000 print " + std::string(200, 'x') + "\nprint {\"n\":4}",
       0, json{{"n", 4}}},
      {"an answer line longer than what is kept",
       "bytes 7b 22 6e 22 3a 22\nrepeat 20000 bytes " + std::string(128, '7') + "\nbytes 22 7d 0a\nexit 5", 5,
       std::nullopt},
      {"a full 32-bit exit code", "exit 0xC000013A", static_cast<std::int32_t>(0xC000013A), std::nullopt},
  };
  for (const Case& c : cases) {
    const library::LauncherResult result = run(c.script);
    EXPECT_EQ(result.error_text, std::nullopt) << c.what;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(result.answer, c.answer) << c.what;
  }
}

TEST_F(LauncherRun, ArgumentsArriveUnchanged) {
  // Each argument strains the quoting in its own way: a space, inner quotes, a final backslash
  // that could escape the closing quote, UTF-8, an empty string that would vanish unquoted. The
  // letter e is spelled \x65 because a plain e would be read as part of the hex escape before it.
  const std::vector<std::string> arguments = {
      "show", "similar",        R"(C:\Sound Library\Kick "hard" 01\)", "Gr\xc3\xbc\xc3\x9f\x65 [0.000-1.500 s].wav",
      "",     "--delete-source"};
  const library::LauncherResult result = run("report", arguments);
  ASSERT_EQ(result.exit_code, 0);
  ASSERT_TRUE(result.answer.has_value());
  EXPECT_EQ((*result.answer)["args"], json(arguments));
  // The launcher runs with nothing on its standard input.
  EXPECT_EQ((*result.answer)["env"]["TAVREL_CLI_STDIN_TTY"], "0");
}

TEST_F(LauncherRun, AMissingLauncherCannotBeStarted) {
  // The path runs through calls.jsonl, which does not exist here, so a folder is missing and not
  // just the file: Windows reports error 3, not 2.
  const std::string missing = narrow(install_.calls_file()) + R"(\nowhere\tavrel-cli.exe)";
  const library::LauncherResult result = library::run_launcher(missing, {"probe"});
  EXPECT_EQ(result.error_text, "Tavrel could not be started (" + missing + "): " + support::os_error(3));
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(library::launcher_message(result), *result.error_text);
}

// Silent or writing without pause, the launcher is ended at the limit.
TEST_F(LauncherRun, AHangingLauncherIsTerminatedAfterFifteenSeconds) {
  const FakeClock clock;
  for (const std::string tavrel : {"sleep 600000", "flood {\"n\":1}"}) {
    // Without this, the second round would find the first round's call and take its process id.
    DeleteFileW(install_.calls_file().c_str());
    const ScopedEnv env(L"TAVREL_SIM_SCRIPT", widen("record " + install_.calls_path() + "\n" + tavrel));
    BackgroundRun<library::LauncherResult> run([&] { return library::run_launcher(install_.launcher(), {"probe"}); });
    // Once Tavrel runs, the time moves on by hand.
    ASSERT_TRUE(install_.wait_for_calls(1)) << tavrel;
    const auto pid = install_.calls()[0]["pid"].get<DWORD>();
    // A failed ASSERT below would leave run_launcher waiting on a clock that nobody advances, and
    // the future's destructor waiting for it.
    run.end_on_leave(pid);
    auto& result = run.future();

    // 14,990 + 10 ms = 15,000 ms, so the limit is pinned from both sides.
    FakeClock::advance(14'990ms);
    EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << tavrel << ": still within the limit";
    FakeClock::advance(10ms);
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << tavrel;
    const library::LauncherResult ended = result.get();
    EXPECT_EQ(ended.error_text, "Tavrel did not answer within 15 seconds") << tavrel;
    EXPECT_EQ(ended.exit_code, std::nullopt);

    // The launcher took Tavrel with it.
    const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A null handle means that the process is gone already.
    if (running != nullptr) {
      EXPECT_EQ(WaitForSingleObject(running, 10000), WAIT_OBJECT_0) << tavrel;
      CloseHandle(running);
    }
  }
}

}  // namespace
}  // namespace tavrel::testing
