// Operation dispatch over the real pipe: "hello" and the settings file, the member checks,
// a host that lacks a function, the test gate, and an elevated host.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "pipe_client.h"
#include "sim_process.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Opens a new connection for each request and adds the line feed that ends it. A failed connection
// is not reported: it gives an empty answer, which then fails the caller's comparison.
std::string ask(const SimProcess& sim, std::string_view request) {
  return tavrel_sim::exchange(narrow(sim.pipe()), std::string(request) + "\n").answer;
}

// nlohmann::json sorts object members by name, so the dump has the same order as the expected wire
// text and the tests can compare whole answers byte for byte.
std::string bad_request(std::string_view message) {
  return nlohmann::json({{"code", "bad_request"}, {"message", message}, {"ok", false}}).dump() + "\n";
}

std::string hello_answer(const SimProcess& sim, std::string_view version, bool ready, std::string_view missing = "") {
  nlohmann::json answer = {{"ext_version", "0.7.4"},
                           {"host", "reaper"},
                           {"host_pid", sim.pid()},
                           {"host_version", version},
                           {"ok", true},
                           {"ready", ready},
                           {"v", 1}};
  // Added last, yet the dump places it between "host_version" and "ok", because members are sorted
  // by name. It is left out when the host is ready.
  if (!ready) answer["missing"] = missing;
  return answer.dump() + "\n";
}

TEST(Dispatch, MemberChecksAndTheirAnswers) {
  SimProcess sim;
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"v":1,"op":"drop_point_class","x":1.5,"y":2})",
       bad_request("drop_point_class needs integer \"x\" and \"y\"")},
      {R"({"v":1,"op":"drop_point_class","x":4294967296,"y":2})",
       bad_request("drop_point_class needs integer \"x\" and \"y\"")},
      {R"({"v":1,"op":"drop_point_class","x":1,"y":2})", bad_request("drop_point_class is not used on this OS")},
      {R"({"v":1,"op":"drop_arm","arm":")" + std::string(257, 'a') + "\"}",
       bad_request("drop_arm \"arm\" must be a short non-empty string")},
      {R"({"v":1,"op":"drop_arm","arm":"a\u0085"})", bad_request("drop_arm \"arm\" must be a short non-empty string")},
      {R"({"v":1,"op":"drop_arm","items":{}})", bad_request("drop_arm \"items\" must be an array")},
      {R"({"v":1,"op":"drop_copies","arm":7})", bad_request("drop_copies needs an \"arm\" string")},
      {R"({"v":1,"op":"send"})", bad_request("send needs a \"payload\" object")},
      {R"({"v":1,"op":"test_state"})", bad_request("test ops are disabled")},
      {R"({"v":1,"op":"test"})", bad_request("unknown op \"test\"")},
      {R"({"v":1,"op":"send","payload":{}})",
       R"({"code":"bad_request","message":"payload.items must be an array","ok":false})"
       "\n"},
      {R"({"v":1,"op":"drop_arm","arm":")" + std::string(256, 'a') + "\"}", R"({"ok":true,"result":{"arm":")" +
                                                                                std::string(256, 'a') +
                                                                                R"(","copies":null}})"
                                                                                "\n"},
      {R"({"v":1,"op":"drop_arm","arm":"a\"b\\c\u00e9/"})", R"({"ok":true,"result":{"arm":"a\"b\\cé/","copies":null}})"
                                                            "\n"},
      {R"({"v":1,"op":"drop_copies","arm":"x"})", bad_request("unknown arm \"x\"")},
      {R"({"v":1,"op":"drop_disarm","arm":"x"})", R"({"ok":true,"result":{"removed":0,"warnings":[]}})"
                                                  "\n"},
  };
  // The request is printed on failure because all the rows share this one line.
  for (const auto& [request, answer] : cases) EXPECT_EQ(ask(sim, request), answer) << request;
}

// What Tavrel learns from "capabilities" must hold: every listed operation is answered by
// something other than "unknown op", outside test mode.
TEST(Dispatch, CapabilitiesListsSortedAndEveryListedOperationIsKnown) {
  SimProcess sim;
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  // The payload has no meaning for this operation and must not stop it from answering.
  const std::string text = ask(sim, R"({"v":1,"op":"capabilities","payload":{"x":1}})");
  // With exceptions turned off, bad JSON gives a discarded value, which the next check reports
  // together with the raw text.
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << text;
  // Parsing and dumping again gives sorted members and no spaces, so equality proves that the host
  // wrote them that way.
  EXPECT_EQ(answer.dump() + "\n", text) << "compact, members in byte order";
  EXPECT_EQ(answer["ok"], true);
  const auto& result = answer["result"];
  EXPECT_EQ(result.size(), 2u) << text;
  for (const char* list : {"features", "ops"}) {
    const auto names = result[list].get<std::vector<std::string>>();
    EXPECT_TRUE(std::ranges::is_sorted(names)) << list;
    // Compares neighbours, which finds every duplicate just because the list is also required to
    // be sorted.
    EXPECT_EQ(std::ranges::adjacent_find(names), names.end()) << list;
  }
  const auto ops = result["ops"].get<std::vector<std::string>>();
  for (const char* expected : {"capabilities", "drop_arm", "drop_copies", "drop_disarm", "hello", "manifest", "relink",
                               "send", "show_in_project", "used_ids"}) {
    EXPECT_NE(std::ranges::find(ops, expected), ops.end()) << expected;
  }
  for (const std::string& op : ops) {
    // The operations are sent without their other members, so many may answer with an error; any
    // error other than "unknown op" passes.
    EXPECT_EQ(ask(sim, R"({"v":1,"op":")" + op + R"("})").find("unknown op"), std::string::npos) << op;
    EXPECT_FALSE(op.starts_with("test_")) << op;
  }
}

TEST(Dispatch, HelloAnswersAndKeepsTheLauncherPath) {
  SimProcess sim;
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  // Other members are not kept when the file is written.
  write_file(sim.settings_file(), R"({"tavrel_cli":"C:\\Old\\tavrel-cli.exe","theme":"dark"})");

  // The answer is the same as for a good path: a refused launcher path shows up in the log and in
  // the unchanged file, not in the reply.
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"hello","tavrel_cli":"tavrel-cli.exe"})"), hello_answer(sim, "7.78/x64", true));
  EXPECT_TRUE(sim.wait_log("hello: tavrel_cli が絶対パスでない: tavrel-cli.exe"));
  EXPECT_EQ(read_file(sim.settings_file()), R"({"tavrel_cli":"C:\\Old\\tavrel-cli.exe","theme":"dark"})")
      << "a relative path changes nothing";

  EXPECT_EQ(ask(sim, R"({"v":1,"op":"hello","tavrel_cli":"C:\\Program Files\\Tavrel\\tavrel-cli.exe"})"),
            hello_answer(sim, "7.78/x64", true));
  // The missing "theme" shows that the file was written anew rather than edited in place.
  EXPECT_EQ(read_file(sim.settings_file()), R"({"tavrel_cli":"C:\\Program Files\\Tavrel\\tavrel-cli.exe"})");

  // The same path again (spelled with other separators) leaves the file alone.
  write_file(sim.settings_file(), R"({"tavrel_cli":"C:\\Program Files\\Tavrel\\tavrel-cli.exe","marker":1})");
  // "marker" is the witness here: a rewrite would drop it, as it dropped "theme" above, even if
  // the path came out the same.
  ask(sim, R"({"v":1,"op":"hello","tavrel_cli":"C:/Program Files//Tavrel/tavrel-cli.exe"})");
  EXPECT_EQ(read_file(sim.settings_file()), R"({"tavrel_cli":"C:\\Program Files\\Tavrel\\tavrel-cli.exe","marker":1})");
  // Looks for leftover temporary files at two places, beside the settings file and under
  // UserPlugins.
  EXPECT_FALSE(file_exists(sim.settings_file() + L".tmp"));
  EXPECT_FALSE(file_exists(sim.resource_dir() + L"\\UserPlugins\\reaper_tavrel.json.tmp"));
}

TEST(Dispatch, AHostMissingAFunctionSaysSoInHello) {
  // Two functions are left out, but the answers below name just one of them, TakeFX_GetOffline.
  SimProcess sim({.args = {L"--omit", L"TakeFX_GetOffline", L"--omit", L"DeleteTrack"}});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  // hello still succeeds on such a host, so a caller can learn what is missing; "ready" is false
  // and the host version is empty.
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"hello"})"), hello_answer(sim, "", false, "TakeFX_GetOffline"));
  const std::string too_old =
      R"({"code":"host_error","message":"this REAPER is too old for the Tavrel extension (missing TakeFX_GetOffline); update REAPER","ok":false})"
      "\n";
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"drop_arm"})"), too_old);
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"drop_disarm","arm":"a"})"), too_old);
  // Getting as far as the arm lookup proves that the host check did not stop this operation.
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"drop_copies","arm":"a"})"), bad_request("unknown arm \"a\""))
      << "drop_copies needs no host function";
}

TEST(Dispatch, TestOperationsAnswerOnlyInTestMode) {
  SimProcess sim({.test_mode = true});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  // Just the beginning is compared, since the list of actions depends on the host. Without test
  // mode the same request is refused, as MemberChecksAndTheirAnswers shows.
  EXPECT_TRUE(ask(sim, R"({"v":1,"op":"test_state"})").starts_with(R"({"ok":true,"result":{"actions":[)"));
  EXPECT_EQ(ask(sim, R"({"v":1,"op":"test_nope"})"),
            R"({"code":"bad_request","message":"unknown test op test_nope","ok":false})"
            "\n");
}

// Track numbers are bounded, and integers beyond 64 bits are integers still: an index that
// names no item, or a command id's low 32 bits.
TEST(Dispatch, TestOperationsBoundTracksAndTakeIntegersOfAnySize) {
  // Declared before sim and so destroyed after it: the files outlive the host that is asked to use
  // kick.wav.
  const TempDir files;
  const std::wstring kick = files / L"kick.wav";
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(kick), 1.0).has_value());
  // dump() adds the quotes and escapes the backslashes of the path, so the requests below insert
  // it without quotes of their own.
  const std::string file = nlohmann::json(narrow(kick)).dump();
  SimProcess sim({.test_mode = true});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  ASSERT_TRUE(ask(sim, R"({"v":1,"op":"test_prep","clear":true,"tracks":2})").starts_with(R"({"ok":true)"));
  // This one item, with index 0, is what the selection cases and the final checks work on.
  ASSERT_EQ(ask(sim, R"({"v":1,"op":"test_insert","items":[{"file":)" + file + R"(,"track":1}]})"),
            R"({"ok":true,"result":{"inserted":1}})"
            "\n");
  // The numbers are written as text so that they reach the host digit for digit;
  // 9223372036854775808 is 2^63 and 18446744073709551616 is 2^64. Too large an index is answered
  // as an item that does not exist, with its digits repeated, while 1e30 is refused as not being
  // an integer. In the last row the second element's error is reported, not one for the 1.5 after
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"v":1,"op":"test_prep","tracks":10001})", bad_request("tracks")},
      {R"({"v":1,"op":"test_prep","tracks":9223372036854775808})", bad_request("tracks")},
      {R"({"v":1,"op":"test_prep","tracks":18446744073709551616})", bad_request("tracks")},
      {R"({"v":1,"op":"test_insert","items":[{"file":)" + file + R"(,"track":10000}]})", bad_request("items[].track")},
      {R"({"v":1,"op":"test_insert","items":[{"file":)" + file + R"(,"track":2147483647}]})",
       bad_request("items[].track")},
      {R"({"v":1,"op":"test_select","items":[-18446744073709551616]})", bad_request("items must be numbers")},
      {R"({"v":1,"op":"test_select","items":[1e30]})", bad_request("items must be numbers")},
      {R"({"v":1,"op":"test_set","index":9223372036854775808})", bad_request("no item 9223372036854775808")},
      {R"({"v":1,"op":"test_set","index":18446744073709551616})", bad_request("no item 18446744073709551616")},
      {R"({"v":1,"op":"test_set","index":-18446744073709551616})", bad_request("index")},
      {R"({"v":1,"op":"test_select","items":[0,9223372036854775808]})", bad_request("no item 9223372036854775808")},
      {R"({"v":1,"op":"test_select","items":[0,18446744073709551616,1.5]})",
       bad_request("no item 18446744073709551616")},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(ask(sim, request), answer) << request;

  // Refused before anything changed; a negative count does nothing.
  const auto state = nlohmann::json::parse(ask(sim, R"({"v":1,"op":"test_prep","tracks":-18446744073709551616})"));
  // Still the two tracks from the setup, and below still one item, so none of the refused requests
  // added anything.
  EXPECT_EQ(state["result"]["tracks"], 2);
  ASSERT_EQ(state["result"]["items"].size(), 1u);
  EXPECT_EQ(state["result"]["items"][0]["selected"], true) << "item 0 was selected before the element that failed";

  // 2^63 + 40289 and 2^64 + 40289: Item: Unselect all items.
  for (const char* id : {"9223372036854816097", "18446744073709591905"}) {
    // 2^63 and 2^64 are multiples of 2^32, so the low 32 bits of both ids are 40289, and the
    // answer shows the reduced id.
    EXPECT_EQ(ask(sim, std::string(R"({"v":1,"op":"test_command","id":)") + id + "}"),
              R"({"ok":true,"result":{"id":40289}})"
              "\n")
        << id;
  }
  // The item was selected before the loop, so this shows that the command really ran and was not
  // just acknowledged.
  EXPECT_EQ(nlohmann::json::parse(ask(sim, R"({"v":1,"op":"test_state"})"))["result"]["items"][0]["selected"], false);
}

TEST(Dispatch, AnElevatedHostDoesNotListen) {
  SimProcess sim({.elevated = true});
  EXPECT_FALSE(sim.wait_listening());
  EXPECT_TRUE(sim.logged("待ち受けを開けない: REAPER is running as administrator (start it normally to use Tavrel)"));
  tavrel_sim::ExchangeOptions options;
  // exchange() keeps retrying while the pipe does not exist, so here the whole timeout is waited
  // out; the default would cost five seconds.
  options.connect_timeout = 200ms;
  const auto result = tavrel_sim::exchange(narrow(sim.pipe()), "{\"v\":1,\"op\":\"hello\"}\n", options);
  EXPECT_FALSE(result.connected);
  // Error 2 means that no pipe of that name exists; a pipe that was there but busy would give 231.
  EXPECT_EQ(result.connect_error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Dispatch, UnloadLogsTheEndOfTheEndpoint) {
  SimProcess sim;
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  // Stopped explicitly rather than by the destructor, so that the result can be checked and the
  // log already holds the closing line.
  EXPECT_EQ(sim.stop(), 0u);
  EXPECT_TRUE(sim.logged("待ち受けを終える: " + narrow(sim.pipe())));
}

}  // namespace
}  // namespace tavrel::testing
