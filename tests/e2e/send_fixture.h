#pragma once
// reaper-sim.exe with the extension in test mode, a media folder and a library folder of its
// own, for tests that send many requests and read back the project, the files on disk and
// what the stand-in counted when it stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pipe_client.h"
#include "sim_process.h"
#include "wav.h"

namespace tavrel::testing {

class SendFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // control: the stand-in takes the user's actions (a drop, a new tab) from its control folder.
  void start(std::vector<std::wstring> more_args = {}, std::optional<std::wstring> media = std::nullopt,
             bool control = false) {
    media_ = media.value_or(files_ / L"media");
    library_ = files_ / L"Library";
    CreateDirectoryW(library_.c_str(), nullptr);
    std::vector<std::wstring> args = {L"--media-dir", media_};
    args.insert(args.end(), more_args.begin(), more_args.end());
    sim_ = std::make_unique<SimProcess>(SimOptions{.test_mode = true, .args = args, .control = control});
    ASSERT_TRUE(sim_->wait_listening()) << sim_->stderr_text();
  }

  // A WAV file of this length in the library folder (by default at 8 kHz, so that thousands stay
  // small).
  std::string sound(std::wstring_view name, double seconds, std::uint32_t sample_rate = 8000) {
    const std::wstring path = library_ + L"\\" + std::wstring(name);
    CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    const auto written = wav::write_test_wav(std::filesystem::path(path), seconds, sample_rate);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    return narrow(path);
  }

  std::string ask_text(const json& request, tavrel_sim::ExchangeOptions options = {}) const {
    return tavrel_sim::exchange(narrow(sim_->pipe()), request.dump() + "\n", options).answer;
  }
  json ask(const json& request) const {
    const std::string answer = ask_text(request);
    EXPECT_TRUE(answer.ends_with("\n")) << answer;
    return json::parse(answer, nullptr, false);
  }
  static json send_request(const json& payload) { return {{"v", 1}, {"op", "send"}, {"payload", payload}}; }
  json send(const json& payload) const { return ask(send_request(payload)); }
  json state() const { return ask({{"v", 1}, {"op", "test_state"}})["result"]; }
  json prep(json request) const {
    request["v"] = 1;
    request["op"] = "test_prep";
    return ask(request)["result"];
  }

  // The answer of a send that placed this many items and had nothing to report.
  static std::string placed_answer(int placed) {
    return R"({"failed":[],"ok":true,"placed":)" + std::to_string(placed) +
           R"(,"warnings":[]})"
           "\n";
  }

  // What the stand-in printed when the extension was unloaded.
  struct Summary {
    int items = -1;
    int undo_points = -1;
    int live_sources = -1;
    bool faults = true;
    std::string out;
  };
  Summary stop() {
    Summary summary;
    EXPECT_EQ(sim_->stop(), 0u) << sim_->stderr_text();
    summary.out = sim_->stdout_text();
    for (const std::string& line : split_lines(summary.out)) {
      int tracks = 0;
      if (line.starts_with("reaper-sim: project ")) {
        const auto after = line.find("\": ");
        if (after != std::string::npos) {
          std::sscanf(line.c_str() + after + 3, "%d tracks, %d items, %d undo points", &tracks, &summary.items,
                      &summary.undo_points);
        }
      }
      if (line.starts_with("reaper-sim: live sources: ")) std::sscanf(line.c_str() + 26, "%d", &summary.live_sources);
    }
    summary.faults = summary.out.find("reaper-sim: fault:") != std::string::npos;
    return summary;
  }

  // The names in a folder, sorted; peak files (written in the background) are left out.
  static std::vector<std::wstring> files_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L".." && !name.ends_with(L".reapeaks")) names.emplace_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir files_;
  std::wstring media_;
  std::wstring library_;
  std::unique_ptr<SimProcess> sim_;
};

}  // namespace tavrel::testing
