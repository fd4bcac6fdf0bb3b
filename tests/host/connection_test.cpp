// One connection served on a pipe pair inside the test: the failure boundary, the deadline
// with a clock the test moves, and the request line's limits.
#include "protocol/connection.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/main_queue.h"
#include "core/state.h"
#include "extension_fixture.h"
#include "ops/dispatch.h"
#include "pipe_client.h"
#include "protocol/after_answer.h"
#include "protocol/answer.h"
#include "support/clock.h"
#include "support/handles.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// A server instance on a fresh name, served by serve_connection on its own thread.
class Served {
 public:
  explicit Served(protocol::Dispatcher dispatch) {
    static int counter = 0;
    name_ = "\\\\.\\pipe\\tavrel-conn-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const HANDLE h = CreateNamedPipeW(widen(name_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                      65536, 0, nullptr);
    done_ = std::async(std::launch::async, [h, dispatch = std::move(dispatch)] {
      if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        CloseHandle(h);
        return;
      }
      protocol::serve_connection(support::UniqueFile(h), dispatch);
    });
  }
  const std::string& name() const { return name_; }
  bool finished(std::chrono::milliseconds within) { return done_.wait_for(within) == std::future_status::ready; }

 private:
  std::string name_;
  std::future<void> done_;
};

std::string ok_dispatch(const std::string& op, nlohmann::json) { return protocol::write_answer({{"op", op}}); }

class ConnectionTest : public ExtensionTest {
 protected:
  void TearDown() override {
    ExtensionTest::TearDown();
    support::set_system_source(nullptr);
  }
};

TEST_F(ConnectionTest, AFailureInsideTheOperationIsAnsweredInternal) {
  Served served([](const std::string&, nlohmann::json) -> std::string { throw std::runtime_error("boom"); });
  const auto result = tavrel_sim::exchange(served.name(), "{\"v\":1,\"op\":\"hello\"}\n");
  EXPECT_EQ(result.answer, "{\"code\":\"internal\",\"message\":\"internal error: boom\",\"ok\":false}\n");
  ASSERT_TRUE(served.finished(30s));
  EXPECT_TRUE(contains(stderr_log(), "要求の処理で panic を止めた: boom"));

  Served silent([](const std::string&, nlohmann::json) -> std::string { throw 3; });
  EXPECT_EQ(tavrel_sim::exchange(silent.name(), "{\"v\":1,\"op\":\"x\"}\n").answer,
            "{\"code\":\"internal\",\"message\":\"internal error: (no message)\",\"ok\":false}\n");
}

TEST_F(ConnectionTest, SilenceEndsWithoutAnswerAtTheDeadline) {
  const FakeClock clock;
  Served served(&ok_dispatch);
  tavrel_sim::ExchangeOptions options;
  options.hang_up_after = 30s;  // keeps the connection open without writing
  auto client = std::async(std::launch::async, [&] { return tavrel_sim::exchange(served.name(), "", options); });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(served.finished(0ms)) << "nothing may end the wait but the deadline";
  FakeClock::advance(5s);
  ASSERT_TRUE(served.finished(30s));
  const auto result = client.get();
  EXPECT_TRUE(result.server_ended);
  EXPECT_EQ(result.answer, "");
  EXPECT_TRUE(contains(stderr_log(), "接続の処理に失敗: the request did not arrive in time"));
}

// A raw client: writes the request and then never reads, holding its end open.
class IdleReader {
 public:
  IdleReader(const std::string& pipe, std::string_view request) {
    for (int i = 0; i < 500 && !handle_; ++i) {
      handle_.reset(
          CreateFileW(widen(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!handle_) std::this_thread::sleep_for(10ms);
    }
    DWORD written = 0;
    if (handle_) WriteFile(handle_.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  }
  bool connected() const { return static_cast<bool>(handle_); }

 private:
  support::UniqueFile handle_;
};

// A client that never reads its answer is cut off at the answer's deadline, whether the
// answer still fits the pipe's buffer (the flush waits) or not (the write waits).
TEST_F(ConnectionTest, AClientThatNeverReadsIsCutOffAtTheDeadline) {
  protocol::set_answer_deadline(300ms);
  for (const std::size_t answer_size : {std::size_t{10}, std::size_t{300'000}}) {
    Served served([answer_size](const std::string&, nlohmann::json) { return std::string(answer_size, 'a'); });
    const IdleReader client(served.name(), "{\"v\":1,\"op\":\"x\"}\n");
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(served.finished(30s)) << "the connection thread is still held by a client that does not read";
  }
  protocol::set_answer_deadline(0ms);
  int cut_off = 0;
  for (const auto& line : stderr_log()) cut_off += line == "接続の処理に失敗: the answer was not read in time";
  EXPECT_EQ(cut_off, 2);
}

// Work an operation leaves for after its answer runs once the client can read the answer: here
// it waits for the client to have read it, which it could not do if it ran first. A piece of
// work that fails is logged and does not keep the next from running.
TEST_F(ConnectionTest, WorkLeftForAfterTheAnswerRunsOnceTheAnswerIsOut) {
  const support::UniqueHandle answer_read(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> ran{0};
  std::atomic<bool> answer_was_out{false};
  Served served([&](const std::string& op, nlohmann::json) {
    protocol::after_answer([] { throw std::runtime_error("left boom"); });
    protocol::after_answer([&] {
      answer_was_out = WaitForSingleObject(answer_read.get(), 10'000) == WAIT_OBJECT_0;
      ++ran;
    });
    return protocol::write_answer({{"op", op}});
  });
  support::UniqueFile client;
  for (int i = 0; i < 500 && !client; ++i) {
    client.reset(
        CreateFileW(widen(served.name()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!client) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(client);
  const std::string request = "{\"v\":1,\"op\":\"x\"}\n";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client.get(), request.data(), static_cast<DWORD>(request.size()), &n, nullptr));
  std::string answer;
  char buffer[256];
  while (!answer.ends_with('\n') && ReadFile(client.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    answer.append(buffer, n);
  }
  SetEvent(answer_read.get());
  EXPECT_EQ(answer, "{\"op\":\"x\"}\n");
  ASSERT_TRUE(served.finished(30s));
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(answer_was_out) << "the work ran before the answer was written";
  EXPECT_TRUE(contains(stderr_log(), "要求の処理で panic を止めた: left boom"));
}

// A client that leaves before its answer does not cancel the work left for after it.
TEST_F(ConnectionTest, WorkLeftForAfterTheAnswerRunsWhenTheClientLeft) {
  const support::UniqueHandle arrived(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const support::UniqueHandle client_gone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> ran{false};
  Served served([&](const std::string& op, nlohmann::json) {
    SetEvent(arrived.get());
    WaitForSingleObject(client_gone.get(), 10'000);
    protocol::after_answer([&] { ran = true; });
    return protocol::write_answer({{"op", op}});
  });
  {
    const IdleReader client(served.name(), "{\"v\":1,\"op\":\"x\"}\n");
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(WaitForSingleObject(arrived.get(), 10'000), WAIT_OBJECT_0);
  }
  SetEvent(client_gone.get());
  ASSERT_TRUE(served.finished(30s));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(std::ranges::any_of(stderr_log(),
                                  [](const std::string& line) { return line.starts_with("接続の処理に失敗: "); }));
}

// Requests share a memory budget while they are read and parsed: one that finds no room waits
// until another is parsed, and answers then as usual; one that waits too long ends without an
// answer. A request's first 64 KiB need no room, so a small one never waits.
TEST_F(ConnectionTest, RequestsBeingReadShareAMemoryBudget) {
  const FakeClock clock;
  constexpr std::size_t kFree = protocol::kBytesWithoutBudget;
  protocol::set_request_budget(48 * 1024);
  const auto padded = [](std::size_t pad) {
    return "{\"v\":1,\"op\":\"small\",\"pad\":\"" + std::string(pad, 'y') + "\"}\n";
  };
  const std::string big = "{\"v\":1,\"op\":\"big\",\"pad\":\"" + std::string(kFree + 40 * 1024, 'x') + "\"";
  // The first holds 40 KiB while it waits for the rest of its line.
  Served first(&ok_dispatch);
  const IdleReader holder(first.name(), big);
  ASSERT_TRUE(holder.connected());
  while (protocol::request_budget_in_use() < 40 * 1024) std::this_thread::sleep_for(5ms);

  Served second(&ok_dispatch);
  auto waiting =
      std::async(std::launch::async, [&] { return tavrel_sim::exchange(second.name(), padded(kFree + 16 * 1024)); });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second.finished(0ms)) << "the second request has no room yet";
  Served small(&ok_dispatch);
  EXPECT_EQ(tavrel_sim::exchange(small.name(), padded(kFree - 1024)).answer, "{\"op\":\"small\"}\n")
      << "a request under 64 KiB does not wait";

  FakeClock::advance(5s);  // the first one's line never ends: its deadline gives its room back
  ASSERT_TRUE(first.finished(30s));
  EXPECT_EQ(waiting.get().answer, "{\"op\":\"small\"}\n");
  EXPECT_EQ(protocol::request_budget_in_use(), 0u);

  // A request larger than the whole budget waits for room that never comes, and is given up.
  protocol::set_request_budget(8 * 1024);
  Served fourth(&ok_dispatch);
  auto refused =
      std::async(std::launch::async, [&] { return tavrel_sim::exchange(fourth.name(), padded(kFree + 16 * 1024)); });
  while (protocol::request_budget_in_use() < 8 * 1024) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  FakeClock::advance(protocol::kBudgetWait + 1s);
  EXPECT_EQ(refused.get().answer, "");
  EXPECT_TRUE(contains(stderr_log(), "接続の処理に失敗: too many large requests at once"));
  protocol::set_request_budget(0);
}

// Once a request is parsed its operation holds none of the budget, however long it runs (a send
// copying, a replacement waiting for the drop): a big request behind it is read meanwhile.
TEST_F(ConnectionTest, AnOperationThatRunsLongHoldsNoBudget) {
  constexpr std::size_t kFree = protocol::kBytesWithoutBudget;
  protocol::set_request_budget(48 * 1024);
  const std::string big = "{\"v\":1,\"op\":\"big\",\"pad\":\"" + std::string(kFree + 40 * 1024, 'x') + "\"}\n";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  Served slow([&running, released](const std::string& op, nlohmann::json) {
    running = true;
    released.wait();
    return protocol::write_answer({{"op", op}});
  });
  auto first = std::async(std::launch::async, [&] { return tavrel_sim::exchange(slow.name(), big); });
  for (int i = 0; i < 3000 && !running; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(running);
  EXPECT_EQ(protocol::request_budget_in_use(), 0u);
  Served next(&ok_dispatch);
  EXPECT_EQ(tavrel_sim::exchange(next.name(), big).answer, "{\"op\":\"big\"}\n");
  release.set_value();
  EXPECT_EQ(first.get().answer, "{\"op\":\"big\"}\n");
  protocol::set_request_budget(0);
}

TEST_F(ConnectionTest, OnlyTheFirstLineIsRead) {
  std::vector<std::string> ops;
  Served served([&](const std::string& op, nlohmann::json) {
    ops.push_back(op);
    return protocol::write_answer({{"op", op}});
  });
  const auto result = tavrel_sim::exchange(served.name(), "{\"v\":1,\"op\":\"a\"}\n{\"v\":1,\"op\":\"b\"}\n");
  EXPECT_EQ(result.answer, "{\"op\":\"a\"}\n");
  ASSERT_TRUE(served.finished(30s));
  EXPECT_EQ(ops, std::vector<std::string>{"a"});
}

// Requests refused before or by the member checks leave the contact time alone; a request
// that passes them refreshes it, even when the operation itself then fails.
TEST_F(ConnectionTest, OnlyRequestsThatPassTheMemberChecksRecordContact) {
  support::set_system_source([] { return std::int64_t{116'444'736'000'000'000} + 1'800'000'000ll * 10'000'000; });
  ASSERT_EQ(load(), 1);
  auto ask = [](std::string_view line) {
    return protocol::handle_request(line, [](const std::string& op, nlohmann::json request) {
      return ops::dispatch_op(op, std::move(request));
    });
  };
  ask(R"({"v":2,"op":"hello"})");
  ask(R"({"v":1,"op":"send"})");
  ask(R"({"v":1,"op":"nope"})");
  EXPECT_EQ(ops::last_contact(), 0);
  EXPECT_EQ(ask(R"({"v":1,"op":"send","payload":{}})"),
            R"({"code":"bad_request","message":"payload.items must be an array","ok":false})");
  EXPECT_EQ(ops::last_contact(), 1'800'000'000);
}

// A client's text reaches the log escaped and bounded: one request cannot write megabytes of
// lines into it.
TEST_F(ConnectionTest, AClientsPathIsLoggedAsOneBoundedLine) {
  ASSERT_EQ(load(), 1);
  const std::string path = "relative\nforged line" + std::string(1 << 20, 'x');
  ops::dispatch_op("hello", {{"op", "hello"}, {"tavrel_cli", path}});
  const std::string file = read_file(log_path());
  EXPECT_EQ(file.find("\nforged line"), std::string::npos);
  bool found = false;
  for (const auto& line : file_log()) {
    if (!line.starts_with("hello: tavrel_cli が絶対パスでない: relative\\nforged line")) continue;
    found = true;
    EXPECT_LT(line.size(), 1200u);
    EXPECT_TRUE(line.ends_with("... (1048596 bytes)")) << line.substr(line.size() - 40);
  }
  EXPECT_TRUE(found);
}

TEST_F(ConnectionTest, RepliesWithoutAResultMapToTheirAnswers) {
  EXPECT_EQ(
      ops::reply_error_answer(core::ReplyKind::Stale),
      R"({"code":"busy","message":"REAPER was busy for more than 10 seconds (a dialog may be open); nothing was done","ok":false})");
  EXPECT_EQ(ops::reply_error_answer(core::ReplyKind::Unavailable),
            R"({"code":"host_error","message":"the REAPER API is not available","ok":false})");
  EXPECT_EQ(ops::reply_error_answer(core::ReplyKind::Closed),
            R"({"code":"busy","message":"REAPER is shutting down","ok":false})");
  EXPECT_EQ(ops::reply_error_answer(core::ReplyKind::Failed, "boom"),
            R"({"code":"internal","message":"internal error: boom","ok":false})");
}

TEST_F(ConnectionTest, TestOperationsRunOnTheMainThreadOnlyInTestMode) {
  const ScopedEnv test(L"TAVREL_REAPER_EXT_TEST", L"1");
  ASSERT_EQ(load(), 1);
  auto answer = std::async(std::launch::async, [] {
    return ops::dispatch_op("test_state", {{"op", "test_state"}});
  });
  ASSERT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_TRUE(answer.get().starts_with(R"({"ok":true,"result":{"actions":[)"));

  host().unload();
  EXPECT_EQ(ops::dispatch_op("test_state", {{"op", "test_state"}}),
            R"({"code":"busy","message":"REAPER is shutting down","ok":false})");
}

// The test operation answers an incomplete host table itself.
TEST_F(ConnectionTest, TestOperationsOnATooOldHostAnswerApiNotLoaded) {
  const ScopedEnv test(L"TAVREL_REAPER_EXT_TEST", L"1");
  options_.omit = {"GetTrack"};
  ASSERT_EQ(load(), 1);
  auto answer = std::async(std::launch::async, [] {
    return ops::dispatch_op("test_state", {{"op", "test_state"}});
  });
  ASSERT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_EQ(answer.get(), R"({"code":"host_error","message":"API not loaded","ok":false})");
}

}  // namespace
}  // namespace tavrel::testing
