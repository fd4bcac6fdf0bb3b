// Framing and envelope over the real pipe, answered by the extension inside reaper-sim.exe.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "pipe_client.h"
#include "sim_process.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

class Envelope : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimProcess();
    ASSERT_TRUE(sim_->wait_listening()) << sim_->stderr_text();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // Each call is a connection of its own and returns the raw bytes of the answer, so tests can
  // check framing that a JSON parser would hide.
  static tavrel_sim::ExchangeResult send(std::string_view bytes, tavrel_sim::ExchangeOptions options = {}) {
    return tavrel_sim::exchange(narrow(sim_->pipe()), bytes, options);
  }
  static SimProcess* sim_;
};
SimProcess* Envelope::sim_ = nullptr;

// The envelope's rules are tested on their own (unit tests); over the pipe only what the
// framing adds: CR LF, an empty line, a second line that is never read.
TEST_F(Envelope, FramesOneLineAndAnswersItExactly) {
  // Answers are compared byte for byte, including key order and the final line feed. The empty
  // line is still a request and gets an answer, the CR before the LF does not count as content,
  // and two lines in one write get only the first one's answer.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"v\":2,\"op\":\"hello\"}\n",
       "{\"code\":\"unsupported_version\",\"message\":\"protocol version 2 is not supported (this extension speaks "
       "1); update the Tavrel REAPER extension\",\"ok\":false}\n"},
      {"\n",
       "{\"code\":\"bad_request\",\"message\":\"not JSON: parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal\",\"ok\":false}\n"},
      {"{\"v\":1,\"op\":\"Hello\"}\r\n",
       "{\"code\":\"bad_request\",\"message\":\"unknown op \\\"Hello\\\"\",\"ok\":false}\n"},
      {"{\"v\":1,\"op\":\"nope\"}\n{\"v\":1}\n",
       "{\"code\":\"bad_request\",\"message\":\"unknown op \\\"nope\\\"\",\"ok\":false}\n"},
  };
  for (const auto& [request, answer] : cases) {
    const auto result = send(request);
    EXPECT_TRUE(result.server_ended) << request;
    EXPECT_EQ(result.answer, answer) << request;
  }
}

TEST_F(Envelope, InvalidUtf8GetsNoAnswer) {
  // The byte FF cannot occur in UTF-8. Such a request fails before it reaches the JSON parser,
  // which is why there is no "not JSON" answer here.
  const auto result = send("{\"v\":1,\"op\":\"\xFF\"}\n");
  EXPECT_TRUE(result.server_ended);
  EXPECT_EQ(result.answer, "");
  EXPECT_TRUE(sim_->wait_log("接続の処理に失敗: stream did not contain valid UTF-8"));
}

// Without a final line feed the request is complete only when the client hangs up; the
// operation runs and its answer cannot be delivered.
TEST_F(Envelope, ARequestWithoutLineFeedRunsWhenTheClientHangsUp) {
  tavrel_sim::ExchangeOptions options;
  options.hang_up_after = 0ms;
  const auto result = send(R"({"v":1,"op":"hello","tavrel_cli":"C:\\T\\tavrel-cli.exe"})", options);
  EXPECT_TRUE(result.hung_up);
  EXPECT_TRUE(sim_->wait_log("接続の処理に失敗: ")) << "the failed write is logged";
  // The operation ran: hello kept the launcher path.
  EXPECT_EQ(read_file(sim_->settings_file()), R"({"tavrel_cli":"C:\\T\\tavrel-cli.exe"})");
}

TEST_F(Envelope, SilenceForFiveSecondsGetsNoAnswer) {
  tavrel_sim::ExchangeOptions options;
  // The client would stay for 30 s, far longer than the server's limit, so it is the server that
  // ends the connection.
  options.hang_up_after = 30s;
  const auto result = send("", options);
  EXPECT_TRUE(result.server_ended);
  EXPECT_EQ(result.answer, "");
  EXPECT_TRUE(sim_->logged("接続の処理に失敗: the request did not arrive in time"));
}

TEST_F(Envelope, ARequestBeyond32MiBIsCutAndAnsweredNotJson) {
  // The padding is 33 MiB, one more than the limit. The server reads 32 × 1048576 = 33554432
  // bytes, so the parser meets the end of input at column 33554433, inside the unfinished string.
  const std::string request = "{\"v\":1,\"op\":\"hello\",\"pad\":\"" + std::string(33u << 20, 'a') + "\"}\n";
  const auto result = send(request);
  EXPECT_TRUE(result.server_ended);
  EXPECT_LT(result.bytes_written, request.size()) << "the server stops reading at 32 MiB";
  const auto answer = nlohmann::json::parse(result.answer);
  EXPECT_EQ(answer["code"], "bad_request");
  const std::string message = answer["message"];
  EXPECT_TRUE(message.starts_with("not JSON: parse error at line 1, column 33554433: ")) << message.substr(0, 200);
  // The error must not echo the 32 MiB it was given.
  EXPECT_LT(message.size(), 400u);
}

TEST_F(Envelope, DeepNestingIsRefusedNotCrashed) {
  // Four million open brackets would exhaust the stack of a parser that recurses without a limit.
  // With 128 levels allowed, the bracket at column 129 is the first one refused.
  const auto result = send(std::string(4u << 20, '[') + "\n");
  EXPECT_EQ(result.answer,
            "{\"code\":\"bad_request\",\"message\":\"not JSON: nesting deeper than 128 levels at line 1, column "
            "129\",\"ok\":false}\n");
  EXPECT_TRUE(send("{\"v\":1}\n").server_ended) << "the host is still serving";
}

TEST_F(Envelope, ManyClientsAtOnceAreAllAnswered) {
  std::vector<std::future<tavrel_sim::ExchangeResult>> clients;
  for (int i = 0; i < 64; ++i) {
    tavrel_sim::ExchangeOptions options;
    // All 64 clients compete for the same pipe, so each may have to wait its turn before it is
    // connected.
    options.connect_timeout = 60s;
    if (i % 8 == 7) options.hang_up_after = 0ms;  // some connect and leave at once
    clients.push_back(std::async(
        std::launch::async, [options, i] { return send(i % 8 == 7 ? "" : "{\"v\":1,\"op\":\"hello\"}\n", options); }));
  }
  int answered = 0;
  for (int i = 0; i < 64; ++i) {
    const auto result = clients[i].get();
    EXPECT_TRUE(result.connected) << i << ": " << result.connect_error;
    if (i % 8 == 7) continue;
    // The version is written out here and must change together with the extension's own.
    EXPECT_TRUE(result.answer.starts_with("{\"ext_version\":\"0.7.4\"")) << i << ": " << result.answer;
    ++answered;
  }
  // Clients 7, 15 and so on up to 63 leave at once, eight in all, so 64 - 8 = 56 answers remain.
  EXPECT_EQ(answered, 56);
}

}  // namespace
}  // namespace tavrel::testing
