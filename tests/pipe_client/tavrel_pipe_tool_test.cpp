// tavrel-pipe.exe run as a process: what it sends, what it prints, how it exits.
#include <gtest/gtest.h>

#include "server/pipe_name.h"
#include "support/identity.h"
#include "test_pipe_server.h"
#include "test_support.h"
#include "tool_process.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAnswer = "{\"ok\":true}\n";

enum Exit : std::uint32_t { kAnswered = 0, kNoAnswer = 1, kNotConnected = 2, kBadUse = 3 };

TEST(TavrelPipeTool, SendsTheRequestAsAskedAndPrintsTheAnswer) {
  struct Case {
    std::vector<std::string> args;  // --pipe is added
    std::optional<std::string> stdin_text;
    std::string sent;
    std::uint32_t exit_code;
  };
  const Case cases[] = {
      {{"{\"v\":1,\"op\":\"h\xC3\xA9llo\"}"}, std::nullopt, "{\"v\":1,\"op\":\"h\xC3\xA9llo\"}\n", kAnswered},
      {{"--crlf", "{\"v\":1}"}, std::nullopt, "{\"v\":1}\r\n", kAnswered},
      {{"--hex", "ff fe 7B7d 0a"}, std::nullopt, "\xff\xfe{}\n", kAnswered},
      {{"-"}, "{\"v\":1}\r\n", "{\"v\":1}\n", kAnswered},
      {{"-"}, "line one\nline two\n", "line one\nline two\n", kAnswered},
      // Without a line feed the server sees the request only once the client hangs up.
      {{"--raw", "--hold", "0", "{\"v\":1}"}, std::nullopt, "{\"v\":1}", kNoAnswer},
      {{"--raw", "--hold", "0", "-"}, "{\"v\":1}\n", "{\"v\":1}", kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestPipeServer server({});
    std::vector<std::string> args{"--pipe", server.name()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_tavrel_pipe(args, c.stdin_text);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.exit_code == kAnswered ? kAnswer : "");
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->request, c.sent);
  }
}

TEST(TavrelPipeTool, ExitCodesTellWhatHappened) {
  {
    SCOPED_TRACE("no server");
    const std::string name = unique_pipe_name("nobody");
    const ToolRun run = run_tavrel_pipe({"--pipe", name, "--connect-timeout", "200", "{}"});
    EXPECT_EQ(run.exit_code, kNotConnected);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot connect to " + name + ": "), std::string::npos) << run.err;
  }
  {
    SCOPED_TRACE("the server closes without answering");
    TestPipeServer server({.answer = ""});
    const ToolRun run = run_tavrel_pipe({"--pipe", server.name(), "{}"});
    EXPECT_EQ(run.exit_code, kNoAnswer);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("without an answer"), std::string::npos) << run.err;
  }
  {
    SCOPED_TRACE("a silent connection the server ends");
    TestPipeServer server({.request_deadline = 300ms});
    const ToolRun run = run_tavrel_pipe({"--pipe", server.name(), "--hold", "20000"});
    EXPECT_EQ(run.exit_code, kNoAnswer);
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->timed_out);
  }
  {
    SCOPED_TRACE("waiting past the server's deadline");
    TestPipeServer server({.request_deadline = 300ms});
    const ToolRun run = run_tavrel_pipe({"--pipe", server.name(), "--delay", "3000", "{}"});
    EXPECT_EQ(run.exit_code, kNoAnswer);
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->timed_out);
  }
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                   {"--bogus", "{}"},
                                                                                   {"--delay", "soon", "{}"},
                                                                                   {"--hex", "f", "--pipe", "x"},
                                                                                   {"--raw", "--crlf", "{}"},
                                                                                   {"--hex", "0a", "{}"},
                                                                                   {"{}", "{}"},
                                                                                   {"--pipe"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const ToolRun run = run_tavrel_pipe(bad);
    EXPECT_EQ(run.exit_code, kBadUse) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const ToolRun help = run_tavrel_pipe({"--help"});
  EXPECT_EQ(help.exit_code, kAnswered);
  EXPECT_TRUE(help.out.starts_with("usage: tavrel-pipe")) << help.out;
}

TEST(TavrelPipeTool, DefaultsToTheExtensionsPipeName) {
  {
    SCOPED_TRACE("TAVREL_REAPER_SOCK names the pipe");
    TestPipeServer server({});
    const ScopedEnv sock(L"TAVREL_REAPER_SOCK", widen(server.name()));
    const ToolRun run = run_tavrel_pipe({"{}"});
    EXPECT_EQ(run.exit_code, kAnswered) << run.err;
    EXPECT_EQ(run.out, kAnswer);
  }
  {
    // Empty counts as unset. Nothing listens under the per-user name here (another REAPER
    // test would use TAVREL_REAPER_SOCK), so the failure shows which name was tried.
    SCOPED_TRACE("the per-user default");
    const auto sid = support::current_user_sid();
    ASSERT_TRUE(sid);
    const ScopedEnv sock(L"TAVREL_REAPER_SOCK", L"");
    const ToolRun run = run_tavrel_pipe({"--connect-timeout", "100", "--hold", "0"});
    EXPECT_EQ(run.exit_code, kNotConnected) << run.err;
    EXPECT_NE(run.err.find("cannot connect to " + server::default_pipe_name(*sid) + ": "), std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace tavrel::testing
