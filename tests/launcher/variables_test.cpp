// The two variables the child gets: TAVREL_CLI_RELAY always 1, TAVREL_CLI_STDIN_TTY from what
// the launcher's standard input is.
#include <gtest/gtest.h>

#include <atomic>

#include "launcher/standard_input.h"
#include "launcher_process.h"

namespace launcher_test {
namespace {

nlohmann::json reported_variables(const Result& result) {
  const std::optional<nlohmann::json> report = last_json_line(result.out);
  if (!report) {
    ADD_FAILURE() << "no report in: " << result.out << result.err;
    return {};
  }
  return report->at("env");
}

// A named pipe's client end, as an MSYS or Cygwin terminal hands one to its programs.
struct NamedPipe {
  // Held so that the client end keeps its peer while the launcher examines it.
  Handle server;
  Handle client;
};

// The name must contain {id}; otherwise find gives npos and replace throws. Process id and counter
// keep names apart between runs and calls: in process 1234 the first call turns msys-{id}-pty0
// into msys-1234x0-pty0.
NamedPipe named_pipe(std::wstring name) {
  static std::atomic<int> counter{0};
  name.replace(name.find(L"{id}"), 4, std::to_wstring(GetCurrentProcessId()) + L"x" + std::to_wstring(counter++));
  const std::wstring full = L"\\\\.\\pipe\\" + name;
  NamedPipe pipe;
  pipe.server.reset(
      CreateNamedPipeW(full.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // A client can open the pipe as soon as it has been created, without the server waiting in
  // ConnectNamedPipe. Only this end is inheritable.
  pipe.client.reset(CreateFileW(full.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(pipe.server.get() != INVALID_HANDLE_VALUE && pipe.client.get() != INVALID_HANDLE_VALUE) << utf8(full);
  return pipe;
}

TEST(Variables, RelayIsAlwaysOneWhateverTheCallerHad) {
  const Installation installation;
  const Result result =
      run(installation.launcher(),
          {.arguments = {L"help"}, .environment = {{L"TAVREL_CLI_RELAY", L"0"}, {L"TAVREL_CLI_STDIN_TTY", L"maybe"}}});
  const nlohmann::json variables = reported_variables(result);
  // Input defaults to the NUL device, so "maybe" must be replaced by 0, not passed on.
  EXPECT_EQ(variables, (nlohmann::json{{"TAVREL_CLI_RELAY", "1"}, {"TAVREL_CLI_STDIN_TTY", "0"}}));
}

TEST(Variables, StdinTtyFollowsWhatStandardInputIs) {
  const Installation installation;
  const tavrel::testing::TempDir temp;
  tavrel::testing::write_file(temp / L"input.txt", "show sound x\n");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};

  struct Case {
    const char* what;
    Handle input;
    bool null_input;
    const char* expected;
  };
  // Filled by push_back because an initializer list would have to copy its elements, and a Handle
  // can only be moved.
  std::vector<Case> cases;
  cases.push_back({"a file",
                   Handle(CreateFileW((temp / L"input.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                      OPEN_EXISTING, 0, nullptr)),
                   false, "0"});
  cases.push_back({"the NUL device",
                   Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      0, nullptr)),
                   false, "0"});
  cases.push_back({"no handle at all", Handle(), true, "0"});
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // Keeps the write end open until the test is over, so the launcher sees a pipe that still has a
  // writer.
  const Handle write_owner(write_end);
  cases.push_back({"an anonymous pipe", Handle(read_end), false, "0"});
  // Keeps the server ends alive after their client ends have moved into cases.
  std::vector<NamedPipe> pipes;
  pipes.push_back(named_pipe(L"msys-{id}-pty0-from-master"));
  cases.push_back({"an MSYS terminal", std::move(pipes.back().client), false, "1"});
  pipes.push_back(named_pipe(L"cygwin-{id}-pty3-from-master"));
  cases.push_back({"a Cygwin terminal", std::move(pipes.back().client), false, "1"});
  pipes.push_back(named_pipe(L"msys-{id}-pipe-0x1"));
  cases.push_back({"an MSYS pipe that is no terminal", std::move(pipes.back().client), false, "0"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // INVALID_HANDLE_VALUE alone would select the NUL device; for the case without a handle,
    // null_input asks for a null one instead.
    const Result result = run(
        installation.launcher(),
        {.arguments = {L"help"}, .input = c.input ? c.input.get() : INVALID_HANDLE_VALUE, .null_input = c.null_input});
    const nlohmann::json variables = reported_variables(result);
    EXPECT_EQ(variables.value("TAVREL_CLI_STDIN_TTY", "unset"), c.expected);
    EXPECT_EQ(variables.value("TAVREL_CLI_RELAY", "unset"), "1");
  }
}

TEST(Variables, StdinTtyIsOneAtAConsole) {
  // Must come first, since CONIN$ can only be opened by a process that has a console.
  with_console();
  const Installation installation;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const Handle console(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(console.get(), INVALID_HANDLE_VALUE);
  // Checks the premise in this process first, so that a failure further down points at the
  // launcher's run.
  ASSERT_TRUE(launcher::is_terminal_input(console.get()));
  const Result result =
      run(installation.launcher(), {.arguments = {L"help"}, .input = console.get(), .share_console = true});
  EXPECT_EQ(reported_variables(result).value("TAVREL_CLI_STDIN_TTY", "unset"), "1");
}

}  // namespace
}  // namespace launcher_test
