// reaper-sim.exe's project options: project files opened into tabs before the extension
// loads, the model's summary printed at exit, and the control folder's commands.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../e2e/sim_process.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

TEST(ReaperSimExe, OpensProjectFilesIntoTabsAndReportsTheModel) {
  TempDir dir;
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(dir / L"kick.wav"), 1.0).has_value());
  const nlohmann::json first = {
      {"tracks", {{{"name", "A"}}, {{"name", "B"}}}},
      {"items", {{{"track", 1}, {"file", narrow(dir / L"kick.wav")}}, {{"track", 0}, {"file", "kick.wav"}}}}};
  const nlohmann::json second = {{"tracks", {{{"name", "C"}}}}};
  std::ofstream(std::filesystem::path(dir / L"one.json")) << first.dump();
  std::ofstream(std::filesystem::path(dir / L"two.json")) << second.dump();

  SimOptions options;
  options.args = {L"--project",   dir / L"one.json", L"--project",          dir / L"two.json",
                  L"--media-dir", dir.path(),        L"--no-default-fades", L"--offline-missing"};
  SimProcess sim(options);
  ASSERT_TRUE(sim.wait_listening());
  EXPECT_EQ(sim.stop(), 0u);
  const std::string out = sim.stdout_text();
  EXPECT_NE(out.find("reaper-sim: project \"" + narrow(dir / L"one.json") + "\": 2 tracks, 2 items, 0 undo points"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("reaper-sim: project \"" + narrow(dir / L"two.json") + "\": 1 tracks, 0 items"), std::string::npos)
      << out;
  EXPECT_NE(out.find("reaper-sim: live sources: 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("reaper-sim: fault:"), std::string::npos) << out;
}

// The control folder acts as the user: a saved project opened in a second tab, material put on
// its tracks, a take added, items selected, a time selection and a scroll, a file deleted; the
// "state" reply shows each, and a script call of a function nobody exported is refused.
TEST(ReaperSimExe, ControlCommandsActAsTheUserAndStateShowsTheProject) {
  TempDir dir;
  const std::string kick = narrow(dir / L"kick.wav"), snare = narrow(dir / L"snare.wav");
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(dir / L"kick.wav"), 1.0).has_value());
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(dir / L"snare.wav"), 0.5).has_value());
  std::ofstream(std::filesystem::path(dir / L"saved.json")) << R"({"tracks": [{"name": "Beds"}]})";
  SimOptions options;
  options.control = true;
  SimProcess sim(options);
  ASSERT_TRUE(sim.wait_listening());
  const auto run = [&](const nlohmann::json& command) { return nlohmann::json::parse(sim.command(command.dump())); };

  EXPECT_EQ(run({{"op", "new_tab"}, {"file", narrow(dir / L"saved.json")}, {"switch", true}}),
            nlohmann::json({{"index", 1}}));
  EXPECT_EQ(run({{"op", "add_items"},
                 {"items",
                  {{{"track", 1}, {"position", 2.0}, {"file", kick}, {"item_ext", {{"tavrel_id", "k1"}}}},
                   {{"track", 0}, {"position", 0.0}, {"file", snare}}}}}),
            nlohmann::json({{"items", 2}}));
  EXPECT_EQ(run({{"op", "add_take"}, {"item", 1}, {"take", {{"file", snare}, {"name", "alt"}}}}),
            nlohmann::json({{"takes", 2}}));
  EXPECT_EQ(run({{"op", "select_items"}, {"items", {1}}}), nlohmann::json({{"selected", 1}}));
  EXPECT_EQ(run({{"op", "select_items"}, {"items", {5}}}), nlohmann::json({{"error", "no item 5"}}));
  EXPECT_EQ(run({{"op", "time_selection"}, {"start", 1.0}, {"end", 3.5}}),
            nlohmann::json({{"start", 1.0}, {"end", 3.5}}));
  EXPECT_EQ(run({{"op", "view"}, {"start", 30.0}, {"end", 45.0}, {"top_track", 1}}),
            nlohmann::json({{"start", 30.0}, {"end", 45.0}, {"top_track", 1}}));
  EXPECT_EQ(run({{"op", "delete_file"}, {"file", kick}}),
            nlohmann::json({{"deleted", true}, {"file", kick}, {"offline", 1}}));
  EXPECT_EQ(run({{"op", "delete_file"}, {"item", 0}}),
            nlohmann::json({{"deleted", true}, {"file", snare}, {"offline", 2}}))
      << "the snare of item 0 and of item 1's added take";
  const nlohmann::json refused = run({{"op", "script"}, {"name", "Nobody_Exported"}, {"args", {1}}});
  EXPECT_EQ(refused["called"], false);
  EXPECT_EQ(refused["error"], "no API_Nobody_Exported is registered");

  const nlohmann::json state = run({{"op", "state"}});
  EXPECT_EQ(state["current"], 1);
  ASSERT_EQ(state["tabs"].size(), 2u);
  const nlohmann::json& tab = state["tabs"][1];
  EXPECT_EQ(tab["file"], narrow(dir / L"saved.json"));
  EXPECT_EQ(tab["tracks"].size(), 2u) << "a track appended for the item on track 1";
  EXPECT_EQ(tab["time_selection"], nlohmann::json({1.0, 3.5}));
  EXPECT_EQ(tab["view"], nlohmann::json({30.0, 45.0}));
  EXPECT_EQ(tab["undo"], nlohmann::json({"Insert media items", "Add take to item"}));
  ASSERT_EQ(tab["items"].size(), 2u);
  const nlohmann::json& item = tab["items"][1];
  EXPECT_EQ(item["item_ext"], nlohmann::json({{"tavrel_id", "k1"}}));
  EXPECT_EQ(item["selected"], true);
  EXPECT_EQ(item["active_take"], 1);
  EXPECT_EQ(item["takes"][0]["file"], kick);
  EXPECT_EQ(item["takes"][0]["offline"], true);
  EXPECT_EQ(item["takes"][1]["name"], "alt");
  EXPECT_EQ(item["takes"][1]["offline"], true);
  EXPECT_EQ(state["tabs"][0]["items"].size(), 0u) << "the first tab is untouched";
  EXPECT_EQ(sim.stop(), 0u);
  EXPECT_EQ(sim.stdout_text().find("reaper-sim: fault:"), std::string::npos) << sim.stdout_text();
}

TEST(ReaperSimExe, RefusesAProjectFileItCannotRead) {
  TempDir dir;
  SimOptions options;
  options.args = {L"--project", dir / L"missing.json"};
  SimProcess sim(options);
  EXPECT_EQ(sim.stop(), 3u);
  EXPECT_NE(sim.stderr_text().find("Main_openProject: cannot read"), std::string::npos) << sim.stderr_text();
}

// Closing a tab saves it where asked, leaves the file on disk and the tab out of every
// enumeration; closing the last one leaves a new empty project, as REAPER does.
TEST(ReaperSimExe, ClosingATabSavesItAndRemovesItFromEveryEnumeration) {
  TempDir dir;
  const std::string kick = narrow(dir / L"kick.wav"), saved = narrow(dir / L"saved.json");
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(dir / L"kick.wav"), 1.0).has_value());
  SimOptions options;
  options.control = true;
  SimProcess sim(options);
  ASSERT_TRUE(sim.wait_listening());
  const auto run = [&](const nlohmann::json& command) { return nlohmann::json::parse(sim.command(command.dump())); };
  EXPECT_EQ(run({{"op", "new_tab"}, {"switch", true}}), nlohmann::json({{"index", 1}}));
  EXPECT_EQ(run({{"op", "add_items"}, {"items", {{{"track", 0}, {"file", kick}}}}}), nlohmann::json({{"items", 1}}));
  EXPECT_EQ(run({{"op", "close_tab"}, {"index", 1}, {"save", true}}),
            nlohmann::json({{"error", "tab 1 has no project file"}}));
  EXPECT_EQ(run({{"op", "close_tab"}, {"index", 1}, {"file", saved}}), nlohmann::json({{"saved", saved}, {"tabs", 1}}));
  nlohmann::json state = run({{"op", "state"}});
  EXPECT_EQ(state["current"], 0);
  ASSERT_EQ(state["tabs"].size(), 1u);
  EXPECT_TRUE(state["tabs"][0]["items"].empty());

  EXPECT_EQ(run({{"op", "new_tab"}, {"file", saved}, {"switch", true}}), nlohmann::json({{"index", 1}}));
  state = run({{"op", "state"}});
  ASSERT_EQ(state["tabs"][1]["items"].size(), 1u);
  EXPECT_EQ(state["tabs"][1]["items"][0]["takes"][0]["file"], kick);
  EXPECT_EQ(state["tabs"][1]["file"], saved);

  EXPECT_EQ(run({{"op", "close_tab"}, {"index", 0}}), nlohmann::json({{"saved", nullptr}, {"tabs", 1}}));
  EXPECT_EQ(run({{"op", "close_tab"}, {"index", 0}}), nlohmann::json({{"saved", nullptr}, {"tabs", 1}}));
  state = run({{"op", "state"}});
  EXPECT_EQ(state["tabs"][0]["file"], "") << "a new, unsaved project";
  EXPECT_TRUE(state["tabs"][0]["items"].empty());
  EXPECT_EQ(sim.stop(), 0u);
  EXPECT_EQ(sim.stdout_text().find("reaper-sim: fault:"), std::string::npos) << sim.stdout_text();
}

}  // namespace
}  // namespace tavrel::testing
