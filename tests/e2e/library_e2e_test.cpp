// "Find similar sounds" end to end: reaper-sim.exe with the extension in test mode, Tavrel's
// "hello" over the pipe naming tavrel-cli.exe (beside the stand-in Tavrel), the action run as
// a command, and the project and the stand-in's calls read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../host/launcher_install.h"
#include "pipe_client.h"
#include "sim_process.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(LibraryE2e, FindSimilarRendersTheTimeSelectionAndHandsItOver) {
  const LauncherInstall install;
  const TempDir files;
  const std::wstring kick = files / L"kick.wav";
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(kick), 2.0).has_value());
  SimProcess sim({.test_mode = true,
                  .args = {L"--render-side-files", L"--no-default-fades"},
                  .env = {{L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path())}}});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  const auto ask = [&](json request) {
    request["v"] = 1;
    return json::parse(tavrel_sim::exchange(narrow(sim.pipe()), request.dump() + "\n").answer);
  };

  ASSERT_EQ(ask({{"op", "hello"}, {"tavrel_cli", install.launcher()}})["ok"], true);
  json state = ask({{"op", "test_prep"}, {"clear", true}, {"time_sel", {1.25, 1.75}}})["result"];
  const json& actions = state["actions"];
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1]["name"], "Tavrel: Find similar sounds");
  EXPECT_EQ(actions[1]["named"], "_TAVREL_FIND_SIMILAR");
  EXPECT_EQ(state["status"], "Tavrel: connected");
  EXPECT_EQ(state["menu"][0]["text"], "Tavrel");
  EXPECT_EQ(state["menu"][0]["sub"][3], json({{"id", actions[1]["id"]}, {"text", "Find similar sounds"}}));

  ASSERT_EQ(ask({{"op", "test_insert"}, {"items", {{{"file", narrow(kick)}, {"track", 0}, {"pos", 1.0}}}}})["result"],
            json({{"inserted", 1}}));
  ASSERT_EQ(ask({{"op", "test_select"}, {"items", {0}}})["result"], json({{"selected", 1}}));
  const json before = ask({{"op", "test_state"}})["result"];
  ASSERT_EQ(ask({{"op", "test_command"}, {"name", "_TAVREL_FIND_SIMILAR"}})["ok"], true);

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (install.calls().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(install.calls().size(), 2u) << ::testing::PrintToString(sim.log());
  EXPECT_EQ(install.calls()[0]["args"], json({"probe", "files", narrow(kick)}));
  const json handed = install.calls()[1]["args"];
  ASSERT_EQ(handed.size(), 5u);
  const std::string rendered = handed[2];
  EXPECT_TRUE(rendered.ends_with(R"(\kick [0.250-0.750 s].wav)")) << rendered;
  EXPECT_TRUE(sim.logged("find similar: rendered " + rendered));

  // Tavrel now owns the one file left in the render folder; the item is back where it was.
  const auto info = wav::read_wav_info(std::filesystem::path(widen(rendered)));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->frames, 24000u);
  const std::wstring folder = widen(rendered.substr(0, rendered.find_last_of('\\')));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "the project copy and the peak file beside the render are gone";
  const json after = ask({{"op", "test_state"}})["result"];
  EXPECT_EQ(after["items"], before["items"]);
  EXPECT_EQ(after["undo_next"], "Tavrel: render for similar search (item restored)");

  EXPECT_EQ(sim.stop(), 0u);
  EXPECT_EQ(sim.stdout_text().find("fault"), std::string::npos) << sim.stdout_text();
  EXPECT_EQ(sim.stdout_text().find("message box"), std::string::npos) << sim.stdout_text();
}

}  // namespace
}  // namespace tavrel::testing
