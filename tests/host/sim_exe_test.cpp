// reaper-sim.exe's project options: project files opened into tabs before the extension
// loads, and the model's summary printed at exit.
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

TEST(ReaperSimExe, RefusesAProjectFileItCannotRead) {
  TempDir dir;
  SimOptions options;
  options.args = {L"--project", dir / L"missing.json"};
  SimProcess sim(options);
  EXPECT_EQ(sim.stop(), 3u);
  EXPECT_NE(sim.stderr_text().find("Main_openProject: cannot read"), std::string::npos) << sim.stderr_text();
}

}  // namespace
}  // namespace tavrel::testing
