// Ctrl+C: the child shares the console and gets the same event; the launcher waits 0.8 s for it
// to end on its own and terminates it otherwise. Wine delivers Ctrl+C to a console's processes
// but cannot send Ctrl+Break, so that one goes through the handler directly; the exact grace
// timing is in wait_loop_test.cpp, on a fake clock.
#include <gtest/gtest.h>

#include "launcher/console_control.h"
#include "launcher/launcher_error.h"
#include "launcher/run.h"
#include "launcher_process.h"

namespace launcher_test {
namespace {

struct Outcome {
  DWORD launcher_code;
  DWORD child_code;
};

// Starts the launcher on this process's console with the child running script, waits until the
// child has said it is ready, sends Ctrl+C to the console and collects both exit codes.
Outcome ctrl_c_during(const std::wstring& script) {
  with_console();
  const Installation installation;
  Process launcher(installation.launcher(),
                   {.arguments = {L"show", L"similar", L"C:\\x.wav"},
                    .share_console = true,
                    .environment = {{L"TAVREL_SIM_SCRIPT", script + L"\nreport\nsleep 30000"}}});
  const std::optional<nlohmann::json> report = launcher.wait_for_json_line();
  if (!report) {
    ADD_FAILURE() << "the child never got ready: " << launcher.err();
    return {};
  }
  const Handle child(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, report->at("pid").get<DWORD>()));
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  const std::optional<DWORD> code = launcher.wait();
  if (!code) {
    ADD_FAILURE() << "the launcher did not end after Ctrl+C";
    return {};
  }
  DWORD child_code = 0;
  EXPECT_EQ(WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the child outlived the launcher";
  GetExitCodeProcess(child.get(), &child_code);
  EXPECT_EQ(launcher.err(), "");
  return {*code, child_code};
}

TEST(CtrlC, ChildThatEndsInTimeKeepsItsOwnCode) {
  for (const DWORD code : {0ul, 7ul}) {
    const Outcome outcome = ctrl_c_during(L"ctrlc exit " + std::to_wstring(code));
    EXPECT_EQ(outcome.launcher_code, code);
    EXPECT_EQ(outcome.child_code, code);
  }
}

TEST(CtrlC, ChildThatIgnoresItIsTerminated) {
  const Outcome outcome = ctrl_c_during(L"ctrlc ignore");
  EXPECT_EQ(outcome.launcher_code, launcher::kExitControlC);
  EXPECT_EQ(outcome.child_code, 1u);
}

TEST(CtrlC, ChildTooSlowToEndIsTerminated) {
  // It would end with 7, but only 5 s after Ctrl+C.
  const Outcome outcome = ctrl_c_during(L"ctrlc exit 7 5000");
  EXPECT_EQ(outcome.launcher_code, launcher::kExitControlC);
  EXPECT_EQ(outcome.child_code, 1u);
}

TEST(CtrlC, HandlerTakesCtrlCAndCtrlBreakAndLeavesTheRestToWindows) {
  struct Case {
    DWORD event;
    BOOL handled;
  };
  for (const Case c : {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE}, Case{CTRL_CLOSE_EVENT, FALSE},
                       Case{CTRL_LOGOFF_EVENT, FALSE}, Case{CTRL_SHUTDOWN_EVENT, FALSE}}) {
    SCOPED_TRACE(c.event);
    launcher::ctrl_c_flag() = false;
    EXPECT_EQ(launcher::on_console_event(c.event), c.handled);
    EXPECT_EQ(launcher::ctrl_c_flag().load(), c.handled == TRUE);
  }
  launcher::ctrl_c_flag() = false;
}

// Ctrl+C (or Ctrl+Break) before the child started: nothing is started at all. Run in process,
// with the flag set as the handler would; tavrel.exe beside this test records each start.
TEST(CtrlC, BeforeTheStartNothingIsStarted) {
  const tavrel::testing::TempDir temp;
  const std::wstring record = temp / L"started.jsonl";
  const tavrel::testing::ScopedEnv script(L"TAVREL_SIM_SCRIPT", L"record " + record + L"\nexit 4");
  const std::vector<std::wstring> arguments = {L"show", L"sound", L"C:\\x.wav"};

  launcher::ctrl_c_flag() = false;
  ASSERT_EQ(launcher::run(arguments), 4u) << "without Ctrl+C the child runs";
  ASSERT_TRUE(DeleteFileW(record.c_str()));

  launcher::ctrl_c_flag() = true;
  const std::uint32_t code = launcher::run(arguments);
  launcher::ctrl_c_flag() = false;
  EXPECT_EQ(code, launcher::kExitControlC);
  EXPECT_FALSE(tavrel::testing::file_exists(record));
}

}  // namespace
}  // namespace launcher_test
