// The library ids end to end: reaper-sim.exe with a saved project and a second tab, sounds sent
// over the real pipe, then "used_ids", "relink", "show_in_project", the two actions run from
// REAPER's action list and a script asking for an item's id.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SoundOps : public SendFixture {
 protected:
  // Python scripts import the module the build wrote beside the DLL.
  void SetUp() override { start({L"--python-module", sibling(L"tavrel_python.py")}, std::nullopt, true); }

  std::wstring film() const { return files_ / L"Film"; }
  std::string in_film(std::wstring_view name) const { return narrow(film() + L"\\" + std::wstring(name)); }
  std::string write_project(std::wstring_view name, const json& project) {
    CreateDirectoryW(film().c_str(), nullptr);
    const std::string path = in_film(name);
    std::ofstream(std::filesystem::path(widen(path))) << project.dump();
    return path;
  }
  json control(const json& command) { return json::parse(sim_->command(command.dump())); }
  json op(json request) {
    request["v"] = 1;
    return ask(request);
  }
  static std::vector<std::string> ids_of(const json& items) {
    std::vector<std::string> ids;
    for (const json& item : items) ids.push_back(item["id"]);
    return ids;
  }
};

TEST_F(SoundOps, SentSoundsAreListedRelinkedShownSelectedAndWrittenAsAManifest) {
  const std::string project = write_project(L"Film.rpp", {{"media_dir", "Media"}, {"tracks", {{{"selected", true}, {"name", "Drums"}}, json::object()}}});
  ASSERT_EQ(control({{"op", "open_project"}, {"file", project}}), json({{"opened", true}}));
  const std::string kick = sound(L"Drums\\kick.wav", 1);
  const std::string snare = sound(L"snare.wav", 0.5);
  ASSERT_EQ(send({{"items", {{{"path", kick}, {"id", "k"}, {"name", "Kick"}}, {{"path", snare}, {"id", "s"}, {"name", "Snare, dry"}}}},
                  {"options", {{"forbidden_dirs", {narrow(library_)}}}}}),
            json::parse(placed_answer(2)));
  const std::string kick_copy = in_film(L"Media\\kick.wav");
  const std::string snare_copy = in_film(L"Media\\snare.wav");
  // A user's material on the second track: the id on the item only (its file long gone) and on
  // the take only.
  ASSERT_FALSE(control({{"op", "add_items"},
                        {"items",
                         {{{"track", 1}, {"position", 0.0}, {"length", 1.0}, {"file", in_film(L"Media\\old\\kick.wav")},
                           {"item_ext", {{"tavrel_id", "k"}}}},
                          {{"track", 1}, {"position", 2.0}, {"length", 0.5}, {"file", snare_copy},
                           {"take_ext", {{"tavrel_id", "t"}}}}}}})
                   .contains("error"));
  const std::string second = write_project(
      L"Second.rpp", {{"tracks", {json::object()}},
                      {"items", {{{"track", 0}, {"position", 4.0}, {"file", snare_copy}, {"item_ext", {{"tavrel_id", "s"}}},
                                  {"take_ext", {{"tavrel_id", "s"}}}}}}});
  ASSERT_EQ(control({{"op", "new_tab"}, {"file", second}}), json({{"index", 1}}));

  // Both tabs, by track and position; the lost file is offline.
  json used = op({{"op", "used_ids"}});
  ASSERT_EQ(used["ok"], true) << used;
  const json& tabs = used["result"]["projects"];
  ASSERT_EQ(tabs.size(), 2u) << used;
  EXPECT_EQ(tabs[0]["path"], project);
  EXPECT_EQ(ids_of(tabs[0]["items"]), (std::vector<std::string>{"k", "s", "k", "t"}));
  EXPECT_EQ(tabs[0]["items"][0], json({{"id", "k"}, {"name", "Kick"}, {"file", kick_copy}, {"track", 0}, {"position", 0.0},
                                       {"length", 1.0}, {"offset", 0.0}, {"online", true}}));
  EXPECT_EQ(tabs[0]["items"][1]["name"], "Snare, dry");
  EXPECT_EQ(tabs[0]["items"][2]["online"], false);
  EXPECT_EQ(tabs[1]["path"], second);
  EXPECT_EQ(ids_of(tabs[1]["items"]), (std::vector<std::string>{"s"}));

  // A copy folder inside the library is refused before anything happens.
  const json refused = op({{"op", "relink"},
                           {"pairs", {{{"id", "k"}, {"path", kick}}}},
                           {"options", {{"copy_dir", narrow(library_ + L"\\Copies")}, {"forbidden_dirs", {narrow(library_)}}}}});
  EXPECT_EQ(refused["code"], "forbidden_destination") << refused;

  // The lost take gets the identical copy already in the media folder.
  const json relink = {{"op", "relink"}, {"pairs", {{{"id", "k"}, {"path", kick}}}}, {"options", {{"forbidden_dirs", {narrow(library_)}}}}};
  EXPECT_EQ(op(relink)["result"], json::parse(R"({"left":[],"relinked":1})"));
  EXPECT_EQ(files_in(widen(in_film(L"Media"))), (std::vector<std::wstring>{L"kick.wav", L"snare.wav"}));
  // The copy deleted behind REAPER's back: both takes that play it get it again.
  ASSERT_EQ(control({{"op", "delete_file"}, {"item", 0}})["offline"], 2);
  EXPECT_EQ(op(relink)["result"], json::parse(R"({"left":[],"relinked":2})"));
  json s = state();
  EXPECT_EQ(s["items"][0]["source"], kick_copy);
  EXPECT_EQ(s["items"][2]["source"], kick_copy);
  EXPECT_EQ(op({{"op", "used_ids"}})["result"]["projects"][0]["items"][2]["online"], true);

  // Show the snare: only the current tab's item.
  EXPECT_EQ(op({{"op", "show_in_project"}, {"id", "s"}})["result"], json({{"selected", 1}}));
  s = state();
  std::vector<bool> selected;
  for (const json& item : s["items"]) selected.push_back(item["selected"]);
  EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false}));

  // The actions as REAPER's action list runs them.
  EXPECT_FALSE(control({{"op", "action"}, {"name", "TAVREL_SELECT_LIBRARY_ITEMS"}}).contains("error"));
  selected.clear();
  s = state();
  for (const json& item : s["items"]) selected.push_back(item["selected"]);
  EXPECT_EQ(selected, (std::vector<bool>{true, true, true, true}));

  const std::wstring manifest = film() + L"\\Film-sounds.csv";
  EXPECT_FALSE(control({{"op", "action"}, {"name", "TAVREL_WRITE_MANIFEST"}}).contains("error"));
  ASSERT_TRUE(sim_->wait_log("素材リスト:")) << sim_->stderr_text();
  EXPECT_EQ(read_file(manifest),
            "\xEF\xBB\xBFid,name,file,track,track_name,position,length,offset\r\n"
            "k,Kick," + kick_copy + ",1,Drums,0,1,0\r\n"
            "s,\"Snare, dry\"," + snare_copy + ",1,Drums,1,0.5,0\r\n"
            "k,," + kick_copy + ",2,,0,1,0\r\n"
            "t,," + snare_copy + ",2,,2,0.5,0\r\n");

  // A script asks for the id of the first item, in each of REAPER's languages.
  for (const auto& [language, name] : {std::pair{"lua", "Tavrel_GetItemId"}, {"eel", "Tavrel_GetItemId"},
                                       {"python", "RPR_Tavrel_GetItemId"}}) {
    const json script =
        control({{"op", "script"}, {"name", name}, {"args", {{{"item", 0}}}}, {"language", language}});
    EXPECT_EQ(script["value"], "k") << script;
  }

  const Summary summary = stop();
  EXPECT_FALSE(summary.faults) << summary.out;
}


// A take the user added beside the sent one is the user's sound, not the library's: when its
// file goes missing it is neither listed nor relinked to the library sound.
TEST_F(SoundOps, ATakeTheUserAddedIsNeverRelinkedToTheLibrarySound) {
  const std::string kick = sound(L"kick.wav", 1);
  const std::string vocal = sound(L"vocal.wav", 2);
  ASSERT_EQ(send({{"items", {{{"path", kick}, {"id", "k"}}}}}), json::parse(placed_answer(1)));
  ASSERT_FALSE(control({{"op", "add_take"}, {"item", 0}, {"take", {{"file", vocal}, {"name", "Vocal"}}}, {"active", true}})
                   .contains("error"));
  ASSERT_EQ(control({{"op", "delete_file"}, {"item", 0}})["file"], vocal);

  EXPECT_EQ(op({{"op", "used_ids"}})["result"]["projects"][0]["items"], json::array()) << "the item plays the vocal";
  const json relink = op({{"op", "relink"}, {"pairs", {{{"id", "k"}, {"path", kick}}}}});
  EXPECT_EQ(relink["result"],
            json::parse(R"({"left":[{"id":"k","reason":"no take of this id is missing its file"}],"relinked":0})"))
      << relink;
  const json takes = json::parse(sim_->command(R"({"op":"state"})"))["tabs"][0]["items"][0]["takes"];
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[1]["file"], vocal) << "the user's take still names its own file";
  EXPECT_EQ(takes[1]["offline"], true);
  EXPECT_EQ(op({{"op", "manifest"}})["result"]["rows"], json::array());
  EXPECT_EQ(op({{"op", "show_in_project"}, {"id", "k"}})["result"], json({{"selected", 0}}));

  const Summary summary = stop();
  EXPECT_FALSE(summary.faults) << summary.out;
}

}  // namespace
}  // namespace tavrel::testing
