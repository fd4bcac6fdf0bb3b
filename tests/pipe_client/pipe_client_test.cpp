// The pipe client against small servers of the test's own.
#include "pipe_client.h"

#include <gtest/gtest.h>

#include <future>

#include "support/handles.h"
#include "support/win_text.h"
#include "test_pipe_server.h"
#include "test_support.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using tavrel_sim::exchange;
using tavrel_sim::ExchangeOptions;
using tavrel_sim::ExchangeResult;

// Drives exchange() through connecting, writing, waiting and ending, and compares its
// ExchangeResult with what a TestPipeServer noted for the same connection. Most tests call
// exchange() first and then served(n), where n counts connections from 0. Time limits that should
// run out are short, while those that should not matter are many seconds long, so a slow machine
// does not change which side acts first. Requests normally end in a line feed, which tells the
// server that they are complete.
constexpr std::string_view kRequest = "{\"v\":1,\"op\":\"hello\"}\n";
constexpr std::string_view kAnswer = "{\"ok\":true}\n";

// A client of the test's own that holds a connection while the library's client waits.
support::UniqueFile connect_plainly(const std::string& name) {
  // Tries for about 5 s (500 times 10 ms), whether the pipe is still absent or busy. The result is
  // empty when all tries fail, so callers must check it.
  for (int i = 0; i < 500; ++i) {
    support::UniqueFile pipe(
        CreateFileW(support::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    Sleep(10);
  }
  return {};
}

// Describes a complete exchange: the server answered and then closed, and neither of the client's
// own limits cut it short.
void expect_answered(const ExchangeResult& result) {
  EXPECT_TRUE(result.connected) << result.connect_error;
  EXPECT_EQ(result.answer, kAnswer);
  EXPECT_TRUE(result.server_ended);
  EXPECT_FALSE(result.hung_up || result.gave_up);
  EXPECT_EQ(result.write_error, 0u);
}

TEST(PipeClient, RetriesUntilTheServerCreatesThePipe) {
  // The pipe does not exist for the first 300 ms, so the early attempts must fail without ending
  // the exchange.
  TestPipeServer server({.create_after = 300ms});
  const ExchangeResult result = exchange(server.name(), kRequest, {.connect_timeout = 20s});
  expect_answered(result);
  EXPECT_EQ(result.bytes_written, kRequest.size());
  const auto served = server.served(0);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->request, kRequest);
}

TEST(PipeClient, WaitsWhileTheOnlyInstanceIsBusy) {
  TestPipeServer server({.max_instances = 1, .connections = 2});
  support::UniqueFile first = connect_plainly(server.name());
  ASSERT_TRUE(first);

  // The lambda uses server by reference. That holds even if an assertion leaves the test early,
  // because the future's destructor waits for the task and runs before the server's.
  auto second =
      std::async(std::launch::async, [&] { return exchange(server.name(), "second\n", {.connect_timeout = 20s}); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "connected although the instance was taken";

  DWORD count = 0;
  // The 6 bytes include the line feed, without which the server would go on waiting and the read
  // below would block.
  ASSERT_TRUE(WriteFile(first.get(), "first\n", 6, &count, nullptr));
  char answer[64];
  ASSERT_TRUE(ReadFile(first.get(), answer, sizeof answer, &count, nullptr));
  first.reset();  // the server then opens its next instance

  expect_answered(second.get());
  // Connection 0 was the plain client's, so the second request is number 1.
  const auto served = server.served(1);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->request, "second\n");
}

TEST(PipeClient, GivesUpWithTheLastError) {
  // No server at all.
  const ExchangeResult missing = exchange(unique_pipe_name("nobody"), kRequest, {.connect_timeout = 200ms});
  EXPECT_FALSE(missing.connected);
  EXPECT_EQ(missing.connect_error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));

  // A file opens under its name as well; nothing may be written into it.
  const TempDir dir;
  const std::wstring file = dir / L"not-a-pipe.txt";
  write_file(file, "keep");
  // CreateFileW opens an ordinary file just as readily as a pipe, so the client has to check the
  // kind of handle before it writes.
  const ExchangeResult not_a_pipe = exchange(narrow(file), kRequest, {.connect_timeout = 200ms});
  EXPECT_FALSE(not_a_pipe.connected);
  EXPECT_EQ(not_a_pipe.connect_error, static_cast<std::uint32_t>(ERROR_BAD_PIPE));
  EXPECT_EQ(read_file(file), "keep");

  // A server whose one instance stays taken.
  TestPipeServer server({.max_instances = 1});
  // Holds the only instance until the test ends, so the last attempt fails with ERROR_PIPE_BUSY
  // and not with ERROR_FILE_NOT_FOUND.
  const support::UniqueFile holder = connect_plainly(server.name());
  ASSERT_TRUE(holder);
  const ExchangeResult busy = exchange(server.name(), kRequest, {.connect_timeout = 300ms});
  EXPECT_FALSE(busy.connected);
  EXPECT_EQ(busy.connect_error, static_cast<std::uint32_t>(ERROR_PIPE_BUSY));
  EXPECT_TRUE(busy.answer.empty());
}

TEST(PipeClient, WritesTheBytesUnchanged) {
  struct Case {
    std::string name;
    std::string request;
    bool hang_up;  // without a line feed the server only sees the end once we hang up
  };
  // The case with a NUL byte passes its length, 16, because a string built from the literal alone
  // would stop at the NUL after 7 characters.
  const Case cases[] = {
      {"crlf", "{\"v\":1,\"op\":\"hello\"}\r\n", false},
      {"invalid utf-8", "{\"v\":1,\"op\":\"\xff\xfe\xc3\"}\n", false},
      {"nul byte", std::string("{\"v\":1,\0\"op\":1}\n", 16), false},
      {"no final line feed", "{\"v\":1,\"op\":\"hello\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPipeServer server({});
    ExchangeOptions options;
    // Even at 0 ms the hang-up may only follow the complete write, as the check of bytes_written
    // requires.
    if (c.hang_up) options.hang_up_after = 0ms;
    const ExchangeResult result = exchange(server.name(), c.request, options);
    EXPECT_EQ(result.bytes_written, c.request.size());
    EXPECT_EQ(result.write_error, 0u);
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->request, c.request);
    // The client leaves before an answer can reach it, so here the end is checked from both sides:
    // hung_up in the client, client_left in the server.
    if (c.hang_up) {
      EXPECT_TRUE(result.hung_up);
      EXPECT_TRUE(served->client_left);
      EXPECT_TRUE(result.answer.empty());
    } else {
      expect_answered(result);
    }
  }
}

TEST(PipeClient, WaitsBeforeWriting) {
  {
    SCOPED_TRACE("the server's deadline passes during the pause");
    TestPipeServer server({.request_deadline = 200ms});
    // The server's 200 ms run out long before the 3 s pause does, so the client must notice the
    // end while it has still written nothing.
    const ExchangeResult result = exchange(server.name(), kRequest, {.write_delay = 3s});
    EXPECT_TRUE(result.server_ended);
    EXPECT_TRUE(result.answer.empty());
    EXPECT_EQ(result.bytes_written, 0u);
    EXPECT_EQ(result.write_error, static_cast<std::uint32_t>(ERROR_OPERATION_ABORTED)) << "stopped, not written";
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->timed_out);
  }
  {
    SCOPED_TRACE("a pause within the deadline");
    TestPipeServer server({});
    const ExchangeResult result = exchange(server.name(), kRequest, {.write_delay = 300ms});
    expect_answered(result);
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->request, kRequest);
  }
}

TEST(PipeClient, KeepsASilentConnectionOpen) {
  {
    SCOPED_TRACE("the server ends it first");
    TestPipeServer server({.request_deadline = 300ms});
    // An empty request leaves the connection silent. The server's 300 ms come well before the
    // client's 20 s, so the server must be the one to end it.
    const ExchangeResult result = exchange(server.name(), "", {.hang_up_after = 20s});
    EXPECT_TRUE(result.server_ended);
    EXPECT_FALSE(result.hung_up);
    EXPECT_TRUE(result.answer.empty());
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->timed_out);
  }
  {
    SCOPED_TRACE("the client hangs up first");
    TestPipeServer server({.request_deadline = 30s});
    // The limits are reversed here: the client's 300 ms pass long before the server's 30 s.
    const ExchangeResult result = exchange(server.name(), "", {.hang_up_after = 300ms});
    EXPECT_TRUE(result.hung_up);
    EXPECT_FALSE(result.server_ended);
    const auto served = server.served(0);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->client_left);
    EXPECT_TRUE(served->request.empty());
  }
}

TEST(PipeClient, ALargeRequestDoesNotDeadlockAServerThatStopsReading) {
  // The limit is 33,554,432 bytes and the request is 1,048,576 bytes longer, so the server stops
  // reading while the client still has data to send.
  constexpr std::size_t kLimit = 32u << 20;
  const std::string request((33u << 20), 'x');  // no line feed: the server reads to its limit
  TestPipeServer server({.read_limit = kLimit});
  // If both sides did block each other, this limit would end the exchange and turn the deadlock
  // into a failed check.
  const ExchangeResult result = exchange(server.name(), request, {.give_up_after = 90s});
  EXPECT_TRUE(result.server_ended);
  EXPECT_FALSE(result.gave_up);
  EXPECT_EQ(result.answer, kAnswer);
  // The count may exceed the limit by bytes the pipe accepted but the server never read, so only a
  // range is checked. The answer must arrive although the write failed.
  EXPECT_GE(result.bytes_written, kLimit);
  EXPECT_LT(result.bytes_written, request.size());
  EXPECT_NE(result.write_error, 0u) << "the rest could not be written";
  const auto served = server.served(0);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->request.size(), kLimit);
}

}  // namespace
}  // namespace tavrel::testing
