// The stand-in tavrel.exe's "send": it asks "capabilities" first and sends only the additions
// the build listed, as Tavrel must (an older build would ignore them without a word).
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include "support/win_text.h"
#include "test_pipe_server.h"
#include "tool_process.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

const json kPayload = {
    {"items",
     {{{"path", "C:\\Lib\\door.wav"}, {"notes", "n"}, {"fade_in_s", 1}, {"gain_db", -3}, {"preserve_pitch", true}}}},
    {"options", {{"time_selection", "fit"}, {"avoid_overlap", true}, {"gap_s", 1}}}};

struct SendRun {
  ToolRun tool;
  std::vector<json> requests;  // as the server read them
};

SendRun send_with(const std::string& capabilities_answer, const json& payload, int connections) {
  TestPipeServer server(ServerPlan{.answer = capabilities_answer, .connections = connections});
  const std::wstring script = support::widen("send " + server.name() + " " + payload.dump());
  SetEnvironmentVariableW(L"TAVREL_SIM_SCRIPT", script.c_str());
  SendRun run{run_tool(L"tavrel.exe", {}), {}};
  SetEnvironmentVariableW(L"TAVREL_SIM_SCRIPT", nullptr);
  for (int i = 0; i < connections; ++i) {
    const auto served = server.served(static_cast<std::size_t>(i), std::chrono::seconds(5));
    if (served) run.requests.push_back(json::parse(served->request));
  }
  return run;
}

TEST(StandInSend, SendsOnlyTheAdditionsTheBuildLists) {
  const std::string all =
      R"({"ok":true,"result":{"features":["avoid_overlap","fades","gain","mode_new_take","mode_replace_source",)"
      R"("notes","pitch","time_selection"],"ops":["capabilities","hello","send"]}})"
      "\n";
  SendRun run = send_with(all, kPayload, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  EXPECT_EQ(run.requests[0], json({{"v", 1}, {"op", "capabilities"}}));
  EXPECT_EQ(run.requests[1], json({{"v", 1}, {"op", "send"}, {"payload", kPayload}}));
  EXPECT_EQ(run.tool.out, all) << "the answer printed as it came";
  EXPECT_EQ(run.tool.err, "");

  run = send_with(R"({"ok":true,"result":{"features":["notes","pitch"],"ops":["capabilities","send"]}})"
                  "\n",
                  kPayload, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  json kept = kPayload;
  kept["items"][0].erase("fade_in_s");
  kept["items"][0].erase("gain_db");
  kept["options"] = {{"gap_s", 1}};
  EXPECT_EQ(run.requests[1]["payload"], kept);
  EXPECT_EQ(run.tool.err,
            "tavrel-sim: send: left out items[0].fade_in_s\n"
            "tavrel-sim: send: left out items[0].gain_db\n"
            "tavrel-sim: send: left out options.time_selection\n"
            "tavrel-sim: send: left out options.avoid_overlap\n");
}

// A build from before "capabilities" knows no addition: a take mode is not sent at all, since
// it would place new items instead.
TEST(StandInSend, AnOlderBuildGetsNoAdditionAndNoTakeMode) {
  const std::string unknown = R"({"code":"bad_request","message":"unknown op \"capabilities\"","ok":false})"
                              "\n";
  json payload = kPayload;
  payload["options"]["mode"] = "replace_source";
  SendRun run = send_with(unknown, payload, 2);
  ASSERT_EQ(run.requests.size(), 1u) << "only the question";
  EXPECT_EQ(json::parse(run.tool.out),
            json({{"refused", "this REAPER extension does not know the mode \"replace_source\""}}));

  run = send_with(unknown, {{"items", {{{"path", "C:\\a.wav"}, {"notes", "x"}}}}}, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  EXPECT_EQ(run.requests[1]["payload"], json({{"items", {{{"path", "C:\\a.wav"}}}}}));
}

}  // namespace
}  // namespace tavrel::testing

namespace tavrel::testing {
namespace {

// The library's members go only to a build that lists their features; "meta" serves the
// templates, the colours and the regions.
TEST(StandInSend, LibraryMembersOnlyWhereListed) {
  const json payload = {
      {"items",
       {{{"path", "C:\\Lib\\door.wav"},
         {"meta", {{"category", "DOORS"}}},
         {"color", "#102030"},
         {"markers", {{{"at_s", 1}, {"name", "cue"}}}}}}},
      {"options",
       {{"name_template", "$fx_name"},
        {"notes_template", "$description"},
        {"track_name_template", "$category"},
        {"color_by", "category"},
        {"position", "bwf"},
        {"regions", {{"render_matrix", true}}}}}};
  SendRun run = send_with(R"({"ok":true,"result":{"features":["colors"],"ops":["capabilities","send"]}})"
                          "\n",
                          payload, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  EXPECT_EQ(run.requests[1]["payload"],
            json({{"items", {{{"path", "C:\\Lib\\door.wav"}, {"meta", {{"category", "DOORS"}}}, {"color", "#102030"}}}},
                  {"options", {{"color_by", "category"}}}}));
  EXPECT_EQ(run.tool.err,
            "tavrel-sim: send: left out items[0].markers\n"
            "tavrel-sim: send: left out options.name_template\n"
            "tavrel-sim: send: left out options.notes_template\n"
            "tavrel-sim: send: left out options.track_name_template\n"
            "tavrel-sim: send: left out options.position\n"
            "tavrel-sim: send: left out options.regions\n");

  run = send_with(R"({"ok":true,"result":{"features":["bwf","take_markers"],"ops":["capabilities","send"]}})"
                  "\n",
                  payload, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  EXPECT_EQ(run.requests[1]["payload"],
            json({{"items", {{{"path", "C:\\Lib\\door.wav"}, {"markers", {{{"at_s", 1}, {"name", "cue"}}}}}}},
                  {"options", {{"position", "bwf"}}}}));

  run = send_with(R"({"ok":true,"result":{"features":["regions"],"ops":["capabilities","send"]}})"
                  "\n",
                  payload, 2);
  ASSERT_EQ(run.requests.size(), 2u) << run.tool.err;
  EXPECT_EQ(run.requests[1]["payload"],
            json({{"items", {{{"path", "C:\\Lib\\door.wav"}, {"meta", {{"category", "DOORS"}}}}}},
                  {"options", {{"regions", {{"render_matrix", true}}}}}}));
}

}  // namespace
}  // namespace tavrel::testing
