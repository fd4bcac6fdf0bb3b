// Drag and drop end to end: reaper-sim.exe with the extension, arms over the real pipe, and
// REAPER's own insert of the dropped files made through the stand-in's control folder, as a
// user's drop onto the arrange view would make it.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "pipe_client.h"
#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string left_as_is(std::string_view reason) {
  return "the drop was left as REAPER inserted it (" + std::string(reason) + ")";
}

class Drop : public SendFixture {
 protected:
  void SetUp() override { start({}, std::nullopt, true); }

  std::string sound(std::wstring_view name, double seconds) { return SendFixture::sound(name, seconds, 48000); }
  std::string in_media(std::wstring_view name) const { return narrow(media_ + L"\\" + std::wstring(name)); }

  json arm(json request) {
    request["v"] = 1;
    request["op"] = "drop_arm";
    return ask(request);
  }
  json copies(const std::string& name) { return ask({{"v", 1}, {"op", "drop_copies"}, {"arm", name}}); }
  json copies_when_done(const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      const json answer = copies(name);
      if (answer["result"]["done"] == true) return answer;
      std::this_thread::sleep_for(20ms);
    }
    return copies(name);
  }
  json disarm(const std::string& name) { return ask({{"v", 1}, {"op", "drop_disarm"}, {"arm", name}}); }
  // REAPER's insert of dropped files; the reply once it is done.
  json drop(json command) {
    command["op"] = "drop";
    return json::parse(sim_->command(command.dump()));
  }
  json replacing(const std::string& arm_name, const std::vector<std::string>& paths,
                 const std::vector<std::string>& files, json options = json::object()) {
    json items = json::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      items.push_back({{"path", paths[i]}, {"id", "snd-" + std::to_string(i)}});
    }
    options["replace_drop"] = {{"arm", arm_name}, {"files", files}};
    return send({{"ticket", "t-" + arm_name}, {"items", items}, {"options", options}});
  }
  // The index of the item whose take carries this Tavrel id, or -1.
  static int item_with_id(const json& s, const std::string& id) {
    for (std::size_t i = 0; i < s["items"].size(); ++i) {
      if (s["items"][i].value("take_ext_id", "") == id) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(Drop, TwoSoundsDroppedOntoTracks2And3AreReplacedWhereREAPERPutThem) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 0.5);
  prep({{"clear", true}, {"tracks", 4}, {"cursor", 0.0}, {"undo_point", "setup"}});
  ASSERT_EQ(arm({{"arm", "a1"}, {"items", {{{"path", kick}}, {{"path", snare}}}}}),
            json({{"ok", true}, {"result", {{"arm", "a1"}, {"copies", nullptr}}}}));
  const json ready = copies_when_done("a1");
  EXPECT_EQ(ready, json({{"ok", true},
                         {"result",
                          {{"copies", {in_media(L"kick.wav"), in_media(L"snare.wav")}},
                           {"done", true},
                           {"warnings", json::array()}}}}));

  // The drag offers the copies; REAPER puts them on tracks 2 and 3 at 5 s.
  const json dropped = drop({{"files", ready["result"]["copies"]}, {"track", 1}, {"pos", 5.0}});
  ASSERT_EQ(dropped["inserted"], 2) << dropped;
  EXPECT_EQ(state()["undo_next"], "Insert media items");

  const json answer = replacing("a1", {kick, snare}, {"kick.wav", "snare.wav"});
  EXPECT_EQ(
      answer,
      json({{"failed", json::array()}, {"ok", true}, {"placed", 2}, {"replaced", true}, {"warnings", json::array()}}));
  const json s = state();
  EXPECT_EQ(s["undo_next"], "Tavrel: send");
  ASSERT_EQ(s["items"].size(), 2u) << "REAPER's two items are gone: " << s.dump();
  const json& k = s["items"][item_with_id(s, "snd-0")];
  const json& n = s["items"][item_with_id(s, "snd-1")];
  EXPECT_EQ(k["track"], 1);
  EXPECT_EQ(n["track"], 2);
  EXPECT_DOUBLE_EQ(k["pos"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(n["pos"].get<double>(), 5.0);
  EXPECT_EQ(k["name"], "kick.wav");
  EXPECT_EQ(k["source"], in_media(L"kick.wav")) << "the armed copy is reused";
  EXPECT_DOUBLE_EQ(s["cursor"].get<double>(), 0.0) << "a replacement never moves the edit cursor";
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav")) << "the placed sound plays it";
  EXPECT_TRUE(sim_->logged("置き直し: REAPER のドロップを Undo (アイテム 2 件、トラック 4 → 4)"));

  // The arm is used up.
  EXPECT_EQ(replacing("a1", {kick, snare}, {"kick.wav", "snare.wav"}),
            json({{"failed", json::array()},
                  {"ok", true},
                  {"placed", 0},
                  {"replaced", false},
                  {"warnings", {left_as_is("the drag was not armed, or its arm expired or was already used")}}}));
  EXPECT_EQ(state()["items"].size(), 2u);

  // One undo takes the replacement back to the project from before the drag.
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});
  EXPECT_EQ(state()["undo_next"], "setup");
  EXPECT_TRUE(state()["items"].empty());
}

TEST_F(Drop, TracksREAPERAddedForTheDropAreAppendedAgain) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});
  arm({{"arm", "n"}});
  ASSERT_EQ(drop({{"files", {a, b}}, {"track", 1}, {"pos", 2.0}})["inserted"], 2);
  EXPECT_EQ(state()["tracks"], 3);
  EXPECT_EQ(replacing("n", {a, b}, {"a.wav", "b.wav"})["replaced"], true);
  const json s = state();
  EXPECT_EQ(s["tracks"], 3);
  EXPECT_EQ(s["items"][item_with_id(s, "snd-0")]["track"], 1);
  EXPECT_EQ(s["items"][item_with_id(s, "snd-1")]["track"], 2);
}

TEST_F(Drop, FileNamesMatchWithoutLetterCaseAndTheRestTakeWhatIsLeftInTrackOrder) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  const std::string c = sound(L"c.wav", 1.0);
  prep({{"clear", true}, {"tracks", 3}, {"undo_point", "setup"}});
  arm({{"arm", "m"}});
  // REAPER puts c, a, b onto tracks 1, 2, 3.
  ASSERT_EQ(drop({{"files", {c, a, b}}, {"track", 0}, {"pos", 1.0}})["inserted"], 3);
  // a matches "A.WAV"; b names nothing dropped and takes the first point left (c's, track 1);
  // c has no name and takes the next (b's, track 3).
  EXPECT_EQ(replacing("m", {a, b, c}, {"A.WAV", "zzz.wav", ""})["replaced"], true);
  const json s = state();
  EXPECT_EQ(s["items"][item_with_id(s, "snd-0")]["track"], 1);
  EXPECT_EQ(s["items"][item_with_id(s, "snd-1")]["track"], 0);
  EXPECT_EQ(s["items"][item_with_id(s, "snd-2")]["track"], 2);
}

TEST_F(Drop, InsertsThatDoNotMatchTheArmAreLeftAsREAPERMadeThem) {
  const std::string a = sound(L"a.wav", 1.0);
  const std::string b = sound(L"b.wav", 1.0);
  const std::string c = sound(L"c.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});

  // REAPER sliced one file into two items: four items for three files.
  arm({{"arm", "four"}});
  ASSERT_EQ(drop({{"files", {a, b, c}}, {"extra_items", 1}})["inserted"], 4);
  EXPECT_EQ(replacing("four", {a, b, c}, {"a.wav", "b.wav", "c.wav"})["warnings"],
            json({left_as_is("REAPER inserted 4 items for 3 files")}));
  json s = state();
  EXPECT_EQ(s["items"].size(), 4u);
  EXPECT_EQ(s["undo_next"], "Insert media items");

  // More files named than sounds sent: nothing is touched either.
  arm({{"arm", "names"}});
  EXPECT_EQ(replacing("names", {a}, {"a.wav", "b.wav"})["warnings"],
            json({left_as_is("the drop names 2 files for 1 sounds")}));

  // The last step is a send of Tavrel's own, not REAPER's drop.
  arm({{"arm", "own"}});
  send({{"items", {{{"path", a}}}}});
  EXPECT_EQ(replacing("own", {a}, {"a.wav"})["warnings"],
            json({left_as_is("the last undo step is a Tavrel send, not REAPER's drop")}));

  // An item added after arming, with a step of its own: undoing the drop does not give back
  // the armed project, so REAPER's insert is redone.
  arm({{"arm", "redo"}});
  ask({{"v", 1}, {"op", "test_insert"}, {"title", "Add item"}, {"items", {{{"file", a}, {"track", 0}}}}});
  ASSERT_EQ(drop({{"files", {b}}})["inserted"], 1);
  const std::size_t with_drop = state()["items"].size();
  EXPECT_EQ(
      replacing("redo", {a, b}, {"a.wav", "b.wav"})["warnings"],
      json({left_as_is("undoing REAPER's drop did not give back the items from before the drag, so it was redone")}));
  s = state();
  EXPECT_EQ(s["items"].size(), with_drop);
  EXPECT_EQ(s["undo_next"], "Insert media items");

  // The user switched to another tab before dropping.
  arm({{"arm", "tab"}});
  sim_->command(R"({"op":"new_tab","switch":true})");
  ASSERT_EQ(drop({{"files", {a}}})["inserted"], 1);
  EXPECT_EQ(replacing("tab", {a}, {"a.wav"})["warnings"],
            json({left_as_is("the project was switched after the drag started")}));
  EXPECT_EQ(state()["items"].size(), 1u);
}

TEST_F(Drop, ArmNamesAndTheNewestEightArms) {
  const json first = arm({});
  const json second = arm({});
  const std::regex generated(std::to_string(sim_->pid()) + "-[0-9]+-([0-9]+)");
  std::smatch m1, m2;
  const std::string n1 = first["result"]["arm"], n2 = second["result"]["arm"];
  ASSERT_TRUE(std::regex_match(n1, m1, generated)) << first;
  ASSERT_TRUE(std::regex_match(n2, m2, generated)) << second;
  EXPECT_EQ(m1[1], "0");
  EXPECT_EQ(m2[1], "1");
  EXPECT_EQ(arm({{"arm", "x"}}), json({{"ok", true}, {"result", {{"arm", "x"}, {"copies", nullptr}}}}));
  EXPECT_EQ(arm({{"arm", "x"}}),
            json({{"code", "host_error"}, {"message", "the arm \"x\" is already in use"}, {"ok", false}}));
  EXPECT_EQ(copies_when_done("x"),
            json({{"ok", true}, {"result", {{"copies", json::array()}, {"done", true}, {"warnings", json::array()}}}}))
      << "an arm without items is done at once";

  for (int i = 0; i < 8; ++i) arm({{"arm", "later-" + std::to_string(i)}});
  EXPECT_EQ(replacing("x", {}, {})["warnings"],
            json({left_as_is("the drag was not armed, or its arm expired or was already used")}))
      << "eight newer arms pushed x out";
  EXPECT_EQ(copies("x")["result"]["done"], true) << "its entry still answers";
  EXPECT_EQ(arm({{"arm", "x"}})["message"], "the arm \"x\" is already in use");
  EXPECT_EQ(disarm("never-armed"), json({{"ok", true}, {"result", {{"removed", 0}, {"warnings", json::array()}}}}));
  EXPECT_EQ(copies("never-armed"),
            json({{"code", "bad_request"}, {"message", "unknown arm \"never-armed\""}, {"ok", false}}));
}

TEST_F(Drop, CopiesAreReportedPerItemAndDisarmDeletesOnlyWhatNothingUses) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 1.0);
  CreateDirectoryW(media_.c_str(), nullptr);
  write_file(media_ + L"\\hat.wav", "was here before");
  const std::string hat = sound(L"hat.wav", 1.0);  // a different file of that name
  arm({{"arm", "c"},
       {"items",
        {{{"path", kick}}, 5, {{"path", narrow(library_ + L"\\missing.wav")}}, {{"path", snare}}, {{"path", hat}}}}});
  const json done = copies_when_done("c");
  EXPECT_EQ(done["result"]["copies"],
            json({in_media(L"kick.wav"), nullptr, nullptr, in_media(L"snare.wav"), in_media(L"hat (2).wav")}));
  EXPECT_EQ(done["result"]["warnings"],
            json({": unreadable item", narrow(library_ + L"\\missing.wav") + ": file not found"}));
  EXPECT_TRUE(sim_->wait_log("drop_arm c: 項目 5 件、コピー 3 件 (新しく作った 3 件)、disarm 済み false"));

  // Another open project plays the snare copy.
  sim_->command(R"({"op":"new_tab","switch":true})");
  ask({{"v", 1}, {"op", "test_insert"}, {"items", {{{"file", in_media(L"snare.wav")}, {"track", 0}}}}});
  sim_->command(R"({"op":"switch_tab","index":0})");
  write_file(media_ + L"\\kick.wav.reapeaks", "peaks");

  EXPECT_EQ(disarm("c"), json({{"ok", true}, {"result", {{"removed", 2}, {"warnings", json::array()}}}}));
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav"));
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav.reapeaks"));
  EXPECT_FALSE(file_exists(media_ + L"\\hat (2).wav"));
  EXPECT_TRUE(file_exists(media_ + L"\\snare.wav")) << "another tab still plays it";
  EXPECT_EQ(read_file(media_ + L"\\hat.wav"), "was here before");
  EXPECT_EQ(disarm("c")["result"]["removed"], 0) << "a second disarm finds nothing";
}

// Another arm reused the first arm's copy and offers it in its drag: disarming the first arm
// keeps the copy, and the other arm's drop plays it.
TEST_F(Drop, DisarmKeepsACopyAnotherArmOffers) {
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});
  arm({{"arm", "a"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("a")["result"]["copies"], json({in_media(L"kick.wav")}));
  arm({{"arm", "b"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("b")["result"]["copies"], json({in_media(L"kick.wav")}));
  EXPECT_EQ(disarm("a"), json({{"ok", true}, {"result", {{"removed", 0}, {"warnings", json::array()}}}}));
  EXPECT_TRUE(sim_->logged("コピーを消さない (使っている送信か arm がある): " + in_media(L"kick.wav")));

  ASSERT_EQ(drop({{"files", {in_media(L"kick.wav")}}})["inserted"], 1);
  EXPECT_EQ(replacing("b", {kick}, {"kick.wav"})["replaced"], true);
  const json s = state();
  ASSERT_EQ(s["items"].size(), 1u) << s.dump();
  EXPECT_EQ(s["items"][0]["source"], in_media(L"kick.wav"));
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav"));
}

// A plain send reuses the arm's copy and places it; then the user undoes the send, or saves the
// project and closes its tab, before Tavrel disarms. No open project plays the copy any more,
// but a redo or the reopened project would: the disarm keeps it.
TEST_F(Drop, ACopyASendPlacedStaysAfterTheSendIsUndone) {
  const std::string kick = sound(L"kick.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});
  arm({{"arm", "u"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("u")["result"]["copies"], json({in_media(L"kick.wav")}));
  ASSERT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  ASSERT_EQ(state()["items"][0]["source"], in_media(L"kick.wav")) << "the arm's copy is reused";
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40029}});  // Edit > Undo
  ASSERT_TRUE(state()["items"].empty());

  EXPECT_EQ(disarm("u"), json({{"ok", true}, {"result", {{"removed", 0}, {"warnings", json::array()}}}}));
  EXPECT_TRUE(sim_->logged("コピーを消さない (プロジェクトが使ったことがある): " + in_media(L"kick.wav")));
  ask({{"v", 1}, {"op", "test_command"}, {"id", 40030}});  // Edit > Redo
  const json s = state();
  ASSERT_EQ(s["items"].size(), 1u);
  EXPECT_EQ(s["items"][0]["source"], in_media(L"kick.wav"));
  EXPECT_TRUE(file_exists(media_ + L"\\kick.wav")) << "the item plays its file";
}

TEST_F(Drop, ACopyASendPlacedStaysAfterItsProjectIsSavedAndClosed) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::wstring film = files_ / L"film.json";
  ASSERT_EQ(json::parse(sim_->command(R"({"op":"new_tab","switch":true})")), json({{"index", 1}}));
  arm({{"arm", "c"}, {"items", {{{"path", kick}}}}});
  ASSERT_EQ(copies_when_done("c")["result"]["copies"], json({in_media(L"kick.wav")}));
  ASSERT_EQ(send({{"items", {{{"path", kick}}}}})["placed"], 1);
  EXPECT_EQ(json::parse(sim_->command(json({{"op", "close_tab"}, {"index", 1}, {"file", narrow(film)}}).dump())),
            json({{"saved", narrow(film)}, {"tabs", 1}}));

  EXPECT_EQ(disarm("c"), json({{"ok", true}, {"result", {{"removed", 0}, {"warnings", json::array()}}}}));
  EXPECT_TRUE(sim_->logged("コピーを消さない (プロジェクトが使ったことがある): " + in_media(L"kick.wav")));
  // The user opens the project again.
  ASSERT_EQ(json::parse(sim_->command(json({{"op", "new_tab"}, {"file", narrow(film)}}).dump())), json({{"index", 1}}));
  const json reopened = json::parse(sim_->command(R"({"op":"state"})"))["tabs"][1];
  ASSERT_EQ(reopened["items"].size(), 1u) << reopened.dump();
  EXPECT_EQ(reopened["items"][0]["takes"][0]["file"], in_media(L"kick.wav"));
  EXPECT_EQ(reopened["items"][0]["takes"][0]["offline"], false);
}

TEST_F(Drop, TheSendWaitsWhileREAPERAsksAboutTheDrop) {
  const std::string a = sound(L"a.wav", 1.0);
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});
  arm({{"arm", "q"}});
  const std::wstring asked = sim_->post_command(json({{"op", "drop"}, {"files", {a}}, {"ask", true}}).dump());
  auto answer = std::async(std::launch::async, [&] { return replacing("q", {a}, {"a.wav"}); });
  ASSERT_TRUE(sim_->wait_log("置き直し t-q: REAPER の問いに利用者が答えるのを待つ"));
  // Longer than a wait without a dialog lasts.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the send still waits";
  EXPECT_EQ(json::parse(sim_->command(R"({"op":"answer","ok":true})")), json({{"answered", true}}));
  ASSERT_TRUE(sim_->wait_reply(asked).has_value());
  const json replaced = answer.get();
  EXPECT_EQ(replaced["replaced"], true) << replaced;
  EXPECT_EQ(state()["undo_next"], "Tavrel: send");
}

TEST_F(Drop, REAPERsOwnCopyIsDeletedUnlessAnotherProjectPlaysIt) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 1.0);
  const std::string tavrel_copies = narrow(files_ / L"tavrel");
  prep({{"clear", true}, {"tracks", 2}, {"undo_point", "setup"}});
  arm({{"arm", "r"}});
  // REAPER copies the dropped library files into the media folder.
  const json dropped = drop({{"files", {kick, snare}}, {"copy", true}});
  ASSERT_EQ(dropped["sources"], json({in_media(L"kick.wav"), in_media(L"snare.wav")})) << dropped;
  write_file(media_ + L"\\kick.wav.reapeaks", "peaks");
  // Another tab plays REAPER's snare copy.
  sim_->command(R"({"op":"new_tab","switch":true})");
  ask({{"v", 1}, {"op", "test_insert"}, {"items", {{{"file", in_media(L"snare.wav")}, {"track", 0}}}}});
  sim_->command(R"({"op":"switch_tab","index":0})");

  const json answer = replacing("r", {kick, snare}, {"kick.wav", "snare.wav"}, {{"copy_dir", tavrel_copies}});
  EXPECT_EQ(answer["replaced"], true) << answer;
  EXPECT_EQ(answer["warnings"], json::array());
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav")) << "REAPER's copy nothing uses";
  EXPECT_FALSE(file_exists(media_ + L"\\kick.wav.reapeaks"));
  EXPECT_TRUE(file_exists(media_ + L"\\snare.wav")) << "another tab still plays it";
  EXPECT_TRUE(file_exists(files_ / L"tavrel\\kick.wav"));
}

TEST_F(Drop, AMediaFileFromBeforeTheArmIsNeverDeleted) {
  const std::string kick = sound(L"kick.wav", 1.0);
  CreateDirectoryW(media_.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(widen(kick).c_str(), (media_ + L"\\old.wav").c_str(), FALSE));
  std::this_thread::sleep_for(50ms);  // the arm's clock reading comes clearly later
  prep({{"clear", true}, {"tracks", 1}, {"undo_point", "setup"}});
  arm({{"arm", "p"}});
  // REAPER refers to a file already in the media folder: no copy.
  ASSERT_EQ(drop({{"files", {in_media(L"old.wav")}}, {"copy", true}})["sources"], json({in_media(L"old.wav")}));
  const json answer = replacing("p", {kick}, {"old.wav"}, {{"copy_dir", narrow(files_ / L"tavrel")}});
  EXPECT_EQ(answer["replaced"], true) << answer;
  EXPECT_TRUE(file_exists(media_ + L"\\old.wav")) << "it existed before the drag was armed";
}

}  // namespace
}  // namespace tavrel::testing
