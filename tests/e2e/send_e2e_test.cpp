// "send" end to end: reaper-sim.exe with the extension in test mode, real WAV files made by
// the test, the request over the real pipe and the project read back with "test_state".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "pipe_client.h"
#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Send : public SendFixture {
 protected:
  void SetUp() override { start(); }

  // Every source the extension opened is owned by a take at the end, none destroyed twice: the
  // stand-in counts live sources and records misuse, and prints both when it stops.
  void TearDown() override {
    if (!sim_ || HasFatalFailure()) return;
    const std::size_t takes = state()["items"].size();
    EXPECT_EQ(sim_->stop(), 0u);
    const std::string out = sim_->stdout_text();
    const std::string live = "reaper-sim: live sources: " + std::to_string(takes);
    const auto at = out.find(live);
    EXPECT_TRUE(at != std::string::npos && (out[at + live.size()] == '\r' || out[at + live.size()] == '\n')) << out;
    EXPECT_EQ(out.find("reaper-sim: fault:"), std::string::npos) << out;
  }

  // A WAV file of this length in the test's library folder.
  std::string sound(std::wstring_view name, double seconds) { return SendFixture::sound(name, seconds, 48000); }
};

json no_failures() { return json{{"failed", json::array()}, {"ok", true}, {"placed", 0}, {"warnings", json::array()}}; }

TEST_F(Send, PlacesASequenceOnANewTrackAsOneUndoStep) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 0.5);
  prep({{"clear", true}, {"cursor", 2.0}});

  const json answer = send({{"ticket", "t1"},
                            {"items", {{{"path", kick}, {"name", "Kick 01"}, {"id", "snd-1"}}, {{"path", snare}}}},
                            {"options", {{"gap_s", 0.5}}}});
  json expected = no_failures();
  expected["placed"] = 2;
  EXPECT_EQ(answer, expected);

  const json s = state();
  EXPECT_EQ(s["tracks"], 1) << "no track was selected: one is appended";
  EXPECT_EQ(s["undo_next"], "Tavrel: send");
  EXPECT_DOUBLE_EQ(s["cursor"].get<double>(), 4.0) << "the cursor moves to the end of the last sound";
  ASSERT_EQ(s["items"].size(), 2u) << s.dump();
  const json& first = s["items"][0];
  const json& second = s["items"][1];
  EXPECT_EQ(first["name"], "Kick 01");
  EXPECT_EQ(second["name"], "snare.wav") << "no name: the file name";
  EXPECT_EQ(first["item_ext_id"], "snd-1");
  EXPECT_EQ(first["take_ext_id"], "snd-1");
  EXPECT_EQ(second["item_ext_id"], "");
  EXPECT_DOUBLE_EQ(first["pos"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(first["len"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(second["pos"].get<double>(), 3.5);
  EXPECT_DOUBLE_EQ(second["len"].get<double>(), 0.5);
  for (const json& item : s["items"]) {
    EXPECT_EQ(item["track"], 0);
    EXPECT_EQ(item["selected"], true);
    EXPECT_EQ(item["ppitch"], 0.0) << "preserve pitch is switched off";
    EXPECT_EQ(item["fadein"], 0.0);
    EXPECT_EQ(item["fadeout"], 0.0);
    EXPECT_EQ(item["fadein_auto"], 0.0);
    EXPECT_EQ(item["fadeout_auto"], 0.0);
    EXPECT_TRUE(item["source"].get<std::string>().starts_with(narrow(media_) + "\\")) << item["source"];
  }
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav")) << "the copy is in the media folder";

  // Undo takes the whole send back in one step.
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  EXPECT_TRUE(state()["items"].empty());
}

TEST_F(Send, StacksOntoExistingTracksAndAppendsTheMissingOnes) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 3.0);
  const std::string c = sound(L"c.wav", 2.0);
  prep({{"clear", true}, {"tracks", 4}, {"select", 2}, {"cursor", 10.0}});
  const json answer = send(
      {{"items", {{{"path", a}}, {{"path", b}}, {{"path", c}}}}, {"options", {{"stack", "vertical"}, {"gap_s", 5}}}});
  EXPECT_EQ(answer["placed"], 3);
  const json s = state();
  EXPECT_EQ(s["tracks"], 5) << "tracks 3 and 4 are used, a fifth is appended";
  std::vector<int> tracks;
  for (const json& item : s["items"]) {
    tracks.push_back(item["track"].get<int>());
    EXPECT_DOUBLE_EQ(item["pos"].get<double>(), 10.0) << "stacked sounds all start at the cursor, no gap";
  }
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<int>{2, 3, 4}));
  EXPECT_DOUBLE_EQ(s["cursor"].get<double>(), 13.0) << "the end of the longest sound";
}

TEST_F(Send, SplitsSegmentsInEachLayoutWithTheRate) {
  const std::string long_sound = sound(L"long.wav", 10.0);
  const json segments = {
      {{"start_s", 1}, {"end_s", 2}}, {{"start_s", 4}, {"end_s", 5}}, {{"start_s", 8}, {"end_s", 9}}};
  struct Case {
    json options;
    std::vector<double> positions;  // relative to the cursor at 0
  };
  const Case cases[] = {
      {{{"advance_cursor", false}}, {0.0, 1.5, 3.5}},  // natural: distances in the file, halved by rate 2
      {{{"advance_cursor", false}, {"segments_layout", "close"}, {"segments_gap_s", 0.25}}, {0.0, 0.75, 1.5}},
      {{{"advance_cursor", false}, {"segments_layout", "interval"}, {"segments_interval_s", 2}}, {0.0, 2.0, 4.0}},
  };
  for (const Case& c : cases) {
    prep({{"clear", true}, {"cursor", 0}});
    const json answer =
        send({{"items", {{{"path", long_sound}, {"rate", 2}, {"segments", segments}}}}, {"options", c.options}});
    EXPECT_EQ(answer["placed"], 3) << c.options;
    const json s = state();
    ASSERT_EQ(s["items"].size(), 3u) << c.options;
    for (std::size_t i = 0; i < 3; ++i) {
      const json& item = s["items"][i];
      EXPECT_DOUBLE_EQ(item["pos"].get<double>(), c.positions[i]) << c.options << " piece " << i;
      EXPECT_DOUBLE_EQ(item["len"].get<double>(), 0.5) << "a second of source at rate 2";
      EXPECT_DOUBLE_EQ(item["playrate"].get<double>(), 2.0);
      constexpr std::array<double, 3> kOffsets{1.0, 4.0, 8.0};
      EXPECT_DOUBLE_EQ(item["startoffs"].get<double>(), kOffsets[i]);
    }
    EXPECT_DOUBLE_EQ(s["cursor"].get<double>(), 0.0) << "advance_cursor false";
  }
}

TEST_F(Send, ReportsEveryFailureInOrderAndMakesNoUndoStepWhenNothingIsPlaced) {
  const std::string text = narrow(library_ + L"\\notes.txt");
  write_file(widen(text), "not a sound");
  const std::string short_sound = sound(L"short.wav", 2.0);
  prep({{"clear", true}, {"cursor", 1.5}, {"undo_point", "before"}});
  const json answer = send({{"items",
                             {5,
                              {{"path", ""}},
                              {{"path", short_sound}, {"rate", 0}},
                              {{"path", narrow(library_ + L"\\missing.wav")}},
                              {{"path", narrow(library_)}},
                              {{"path", text}},
                              {{"path", short_sound}, {"start_s", 4}, {"end_s", 4}},
                              {{"path", short_sound}, {"segments", json::array()}}}}});
  const json expected = {{"failed",
                          {{{"path", ""}, {"reason", "unreadable item"}},
                           {{"path", ""}, {"reason", "no file path"}},
                           {{"path", short_sound}, {"reason", "invalid speed"}},
                           {{"path", short_sound}, {"reason", "invalid segments"}},
                           {{"path", narrow(library_ + L"\\missing.wav")}, {"reason", "file not found"}},
                           {{"path", narrow(library_)}, {"reason", "file not found"}},
                           {{"path", text}, {"reason", "cannot open the file"}},
                           {{"path", short_sound}, {"reason", "empty range"}}}},
                         {"ok", true},
                         {"placed", 0},
                         {"warnings", json::array()}};
  EXPECT_EQ(answer, expected);
  const json s = state();
  EXPECT_EQ(s["undo_next"], "before") << "no undo step for a send that placed nothing";
  EXPECT_DOUBLE_EQ(s["cursor"].get<double>(), 1.5);
  EXPECT_TRUE(s["items"].empty());
}

TEST_F(Send, CopiesGetFreeNamesAndIdenticalFilesAreReused) {
  const std::string kick = sound(L"kick.wav", 1.0);
  CreateDirectoryW(media_.c_str(), nullptr);
  write_file(media_ + L"\\kick.wav", "a different file");
  prep({{"clear", true}});
  EXPECT_EQ(send({{"items", {{{"path", kick}}, {{"path", kick}}}}})["placed"], 2);
  EXPECT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  const json s = state();
  ASSERT_EQ(s["items"].size(), 3u);
  for (const json& item : s["items"]) EXPECT_EQ(item["source"], narrow(media_ + L"\\kick (2).wav"));
  EXPECT_EQ(read_file(media_ + L"\\kick.wav"), "a different file") << "an existing file is never overwritten";
  EXPECT_FALSE(file_exists(media_ + L"\\kick (3).wav")) << "the identical copy is reused, not copied again";
}

TEST_F(Send, RefusesACopyFolderInsideALibraryFolder) {
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}});
  // The same folder spelled with "..", another letter case and the other separator.
  const std::string copy_dir = narrow(library_ + L"\\..\\LIBRARY/Sub");
  const std::string answer =
      ask_text({{"v", 1},
                {"op", "send"},
                {"payload",
                 {{"items", {{{"path", kick}}}},
                  {"options", {{"copy_dir", copy_dir}, {"forbidden_dirs", {"relative", narrow(library_)}}}}}}});
  EXPECT_EQ(answer, json({{"code", "forbidden_destination"},
                          {"message", "the copy destination " + copy_dir + " is inside a library folder (" +
                                          narrow(library_) + "); nothing was copied or placed"},
                          {"ok", false}})
                            .dump() +
                        "\n");
  EXPECT_FALSE(file_exists(library_ + L"\\Sub"));
  EXPECT_TRUE(state()["items"].empty());
}

// Windows reads a folder only up to a NUL: the guard would check one folder and another would
// be made. A send and an arm with one are refused, and nothing is made or registered.
TEST_F(Send, RefusesAFolderTextWithANulAndMakesNothing) {
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}});
  const std::string library = narrow(library_);
  const std::string nul(1, '\0');
  const std::pair<json, std::string> cases[] = {
      {{{"copy_dir", library + "\\new" + nul + "\\..\\..\\Other"}, {"forbidden_dirs", {library}}},
       "options.copy_dir must not contain a NUL character"},
      {{{"copy_dir", narrow(media_) + "\\Sub"}, {"forbidden_dirs", {"relative", library + nul + "\\..\\Other"}}},
       "options.forbidden_dirs must not contain a NUL character"},
  };
  for (const auto& [options, message] : cases) {
    const std::string refused = json({{"code", "bad_request"}, {"message", message}, {"ok", false}}).dump() + "\n";
    EXPECT_EQ(ask_text(send_request({{"items", {{{"path", kick}}}}, {"options", options}})), refused);
    EXPECT_EQ(
        ask_text({{"v", 1}, {"op", "drop_arm"}, {"arm", "a"}, {"items", {{{"path", kick}}}}, {"options", options}}),
        refused);
  }
  EXPECT_FALSE(file_exists(library_ + L"\\new"));
  EXPECT_FALSE(file_exists(media_ + L"\\Sub"));
  EXPECT_TRUE(state()["items"].empty());
  EXPECT_EQ(ask({{"v", 1}, {"op", "drop_copies"}, {"arm", "a"}})["message"], "unknown arm \"a\"");
}

TEST_F(Send, BuildsPeaksForEachFileOnceOverSeveralTicks) {
  const std::string kick = sound(L"kick.wav", 30.0);
  prep({{"clear", true}, {"tracks", 3}});
  EXPECT_EQ(send({{"items", {{{"path", kick}}, {{"path", kick}}, {{"path", kick}}}},
                  {"options", {{"stack", "vertical"}}}})["placed"],
            3);
  ASSERT_TRUE(sim_->wait_log("ピーク: 作り終えた " + narrow(media_ + L"\\kick.wav")));
  EXPECT_TRUE(sim_->logged_prefix("ピーク: 置いた音 3 件のうち、作り始めた 1 件・既にある 0 件"));
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav.reapeaks"));
  // Sent again, the peaks exist already.
  EXPECT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  EXPECT_TRUE(sim_->wait_log("ピーク: 置いた音 1 件のうち、作り始めた 0 件・既にある 1 件"));
}

TEST_F(Send, TwoSendsAtOnceAreBothPlacedAsTwoUndoSteps) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  prep({{"clear", true}, {"undo_point", "start"}});
  auto first = std::async(std::launch::async, [&] { return send({{"items", {{{"path", a}}}}}); });
  auto second = std::async(std::launch::async, [&] { return send({{"items", {{{"path", b}}}}}); });
  EXPECT_EQ(first.get()["placed"], 1);
  EXPECT_EQ(second.get()["placed"], 1);
  EXPECT_EQ(state()["items"].size(), 2u);
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  EXPECT_EQ(state()["items"].size(), 1u) << "one undo step per send";
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  EXPECT_EQ(state()["undo_next"], "start");
}

class SendWhileREAPERIsBusy : public SendFixture {
 protected:
  void SetUp() override { start({}, std::nullopt, true); }
  // Posts a control command and waits until the stand-in has taken it (it is then running).
  std::wstring begin(const json& command) {
    const std::wstring ticket = sim_->post_command(command.dump());
    for (int i = 0; i < 3000 && file_exists(ticket + L".cmd"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(file_exists(ticket + L".cmd"));
    return ticket;
  }
};

// A dialog of REAPER's (or of another script) and a project load run modal loops in which our
// jobs could run: a send waits for them and goes into the project as it is afterwards.
TEST_F(SendWhileREAPERIsBusy, ASendWaitsForADialogAndForAProjectLoad) {
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}});
  const std::wstring dialog = begin({{"op", "modal"}, {"ms", 1500}});
  EXPECT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  EXPECT_TRUE(file_exists(dialog + L".out")) << "answered only once the dialog had closed";
  EXPECT_EQ(state()["items"].size(), 1u);

  const std::wstring project = files_ / L"loaded.json";
  write_file(project, R"({"tracks":[{"name":"Loaded"}]})");
  const std::wstring load = begin({{"op", "open_project"}, {"file", narrow(project)}, {"ms", 1500}});
  EXPECT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  EXPECT_EQ(sim_->wait_reply(load), R"({"opened":true})");
  const json loaded = state();
  EXPECT_EQ(loaded["project"], narrow(project));
  EXPECT_EQ(loaded["items"].size(), 1u) << "placed into the project that was loaded";
}

TEST(SendOnAnOldHost, AnswersTooOldBeforeReadingThePayload) {
  SimProcess sim({.test_mode = true, .args = {L"--omit", L"GetTrack"}});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  EXPECT_EQ(
      tavrel_sim::exchange(narrow(sim.pipe()), R"({"v":1,"op":"send","payload":{"items":7}})"
                                               "\n")
          .answer,
      R"({"code":"host_error","message":"this REAPER is too old for the Tavrel extension (missing GetTrack); update REAPER","ok":false})"
      "\n");
}

}  // namespace
}  // namespace tavrel::testing
