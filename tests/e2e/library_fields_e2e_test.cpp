// The library's knowledge in the project, end to end over the pipe: names, notes and colours
// from templates and fields on every piece and on the tracks a send makes, cue points as take
// markers, field recordings at their own time references, and "refresh", read back from the
// stand-in's project in its file form.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "send_fixture.h"
#include "wav_chunks.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

// REAPER's custom colours of the palette's entries for these texts as Windows packs them (red
// in the low byte), with the flag that makes REAPER use them; worked out apart from the code:
// FNV-1a 32 of "DOORS" is 0xa6ad858e, entry 14 (#800000); "AMBIENCE" entry 13 (#FFFAC8).
constexpr int kDoors = 0x000080 | 0x1000000;
constexpr int kAmbience = 0xC8FAFF | 0x1000000;

class LibraryFields : public SendFixture {
 protected:
  void SetUp() override { start({}, std::nullopt, true); }

  void TearDown() override {
    if (!sim_ || HasFatalFailure()) return;
    const Summary summary = stop();
    EXPECT_FALSE(summary.faults) << summary.out;
    EXPECT_EQ(summary.out.find("reaper-sim: message box"), std::string::npos) << "no dialog: " << summary.out;
  }

  json project() const {
    const json all = json::parse(sim_->command(json{{"op", "state"}}.dump()));
    return all["tabs"][all["current"].get<std::size_t>()];
  }

  // A field recording: a WAV whose bext chunk holds this time reference (in samples at 8 kHz).
  std::string recording(std::wstring_view name, double seconds, std::optional<std::uint64_t> reference) {
    const std::string path = sound(name, seconds);
    if (reference) {
      wav::Bext bext;
      bext.description = "sSCENE=4";
      bext.time_reference = *reference;
      EXPECT_TRUE(wav::add_chunks(std::filesystem::path(widen(path)), {{"bext", wav::bext_body(bext)}}));
    }
    return path;
  }

  static json answer(int placed, json warnings = json::array()) {
    return {{"failed", json::array()}, {"ok", true}, {"placed", placed}, {"warnings", std::move(warnings)}};
  }
};

TEST_F(LibraryFields, NamesNotesAndColoursComeFromTheLibrarysFields) {
  prep({{"clear", true}, {"cursor", 2.0}});
  const json got = send(
      {{"items",
        {{{"path", sound(L"door.wav", 4.0)},
          {"id", "snd-door"},
          {"segments", {{{"start_s", 0}, {"end_s", 1}}, {{"start_s", 2}, {"end_s", 3}}}},
          {"meta",
           {{"category", "DOORS"}, {"fx_name", "Door Slam"}, {"library", "Boom"}, {"description", "Oak, heavy"}}}},
         {{"path", sound(L"rain.wav", 2.0)}, {"name", "Rain bed"}, {"meta", {{"category", "AMBIENCE"}, {"bpm", 90}}}},
         {{"path", sound(L"steps.wav", 1.0)}, {"color", "#102030"}, {"meta", {{"category", "FOLEY"}, {"fx_name", 5}}}},
         {{"path", sound(L"plain.wav", 1.0)}}}},
       {"options",
        {{"stack", "vertical"},
         {"name_template", "$fx_name"},
         {"notes_template", "$description ($library, ${bpm}bpm)"},
         {"track_name_template", "$category"},
         {"color_by", "category"}}}});
  EXPECT_EQ(got, answer(5));

  const json p = project();
  ASSERT_EQ(p["tracks"].size(), 4u) << "one new track per sound";
  const struct {
    const char* name;
    int color;
  } tracks[] = {{"DOORS", kDoors}, {"AMBIENCE", kAmbience}, {"FOLEY", 0x302010 | 0x1000000}, {"", 0}};
  for (std::size_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(p["tracks"][t]["name"], tracks[t].name);
    EXPECT_EQ(p["tracks"][t].value("color", 0), tracks[t].color);
  }
  const json& items = p["items"];
  ASSERT_EQ(items.size(), 5u);
  const struct {
    const char* take_name;
    const char* notes;
    int color;
  } want[] = {
      {"Door Slam", "Oak, heavy (Boom, bpm)", kDoors},
      {"Door Slam", "Oak, heavy (Boom, bpm)", kDoors},
      {"Rain bed", " (, 90bpm)", kAmbience},     // no fx_name: the name as sent
      {"5", " (, bpm)", 0x302010 | 0x1000000},  // a number is its text; its own colour before color_by
      {"plain.wav", " (, bpm)", 0},             // no fields: the file name, no colour
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["takes"][0]["name"], want[i].take_name);
    EXPECT_EQ(items[i]["notes"], want[i].notes);
    EXPECT_EQ(items[i].value("color", 0), want[i].color);
  }
  // Every piece keeps the fields and what was written from them; the id stays where it was.
  const json record = json::parse(items[1]["item_ext"]["tavrel_meta"].get<std::string>());
  EXPECT_EQ(record["v"], 1);
  EXPECT_EQ(record["n"], 2);
  EXPECT_EQ(record["meta"]["fx_name"], "Door Slam");
  EXPECT_EQ(record["templates"]["name"], "$fx_name");
  EXPECT_EQ(items[1]["item_ext"]["tavrel_id"], "snd-door");
  EXPECT_EQ(p["undo"].back(), "Tavrel: send");
}

TEST_F(LibraryFields, CuePointsBecomeTakeMarkersOnThePiecesThatHoldThem) {
  prep({{"clear", true}});
  const json got = send({{"items",
                          {{{"path", sound(L"hit.wav", 4.0)},
                            {"rate", 2.0},
                            {"segments", {{{"start_s", 0}, {"end_s", 1}}, {{"start_s", 2}, {"end_s", 3}}}},
                            {"markers",
                             {{{"at_s", 2.5}, {"name", "Tail\tlong"}},
                              {{"at_s", 0.25}, {"name", "Impact"}},
                              {{"at_s", 1.5}, {"name", "in the gap"}},
                              {{"at_s", 1.0}, {"name", "at the end"}},
                              {{"at_s", 0}}}}}}}});
  EXPECT_EQ(got, answer(2, {"items[0] (hit.wav): 2 of 5 markers are outside the placed pieces; left out"}));
  const json items = project()["items"];
  ASSERT_EQ(items.size(), 2u);
  // In the source's time, whatever the rate.
  EXPECT_EQ(items[0]["takes"][0]["markers"], json::parse(R"([{"color":0,"name":"","position":0.0},
      {"color":0,"name":"Impact","position":0.25}])"));
  EXPECT_EQ(items[1]["takes"][0]["markers"], json::parse(R"([{"color":0,"name":"Tail long","position":2.5}])"));
  EXPECT_FALSE(items[0]["item_ext"].contains("tavrel_meta")) << "markers alone need no record";
}

// A project that starts at 01:00:00 (its time offset), saved beside its media.
class LibraryFieldsInAFilm : public LibraryFields {
 protected:
  void SetUp() override {
    const std::wstring media = files_ / L"media";
    CreateDirectoryW(media.c_str(), nullptr);
    const std::wstring project_file = media + L"\\film.json";
    std::ofstream(std::filesystem::path(project_file)) << R"({"time_offset": 3600, "tracks": [{"name": "Dialogue"}]})";
    start({L"--project", project_file}, std::nullopt, true);
  }
};

TEST_F(LibraryFieldsInAFilm, FieldRecordingsGoToTheirTimeReferences) {
  prep({{"cursor", 20.0}, {"select", 0}, {"time_sel", {1.0, 2.0}}});

  const std::string boom = recording(L"boom.wav", 3.0, 28'820'000);  // 01:00:02.5 at 8 kHz
  const std::string lav = recording(L"lav.wav", 3.0, 28'824'000);    // half a second later
  const std::string wild = recording(L"wild.wav", 1.0, std::nullopt);
  const std::string early = recording(L"early.wav", 1.0, 28'792'000);  // 00:59:59, before the project's start
  const json got = send({{"items",
                          {{{"path", boom}, {"start_s", 0.25}},
                           {{"path", lav}},
                           {{"path", wild}},
                           {{"path", early}}}},
                         {"options", {{"position", "bwf"}, {"stack", "vertical"}, {"time_selection", "fit"}}}});
  EXPECT_EQ(got, answer(4, {"time_selection \"fit\": ignored with position \"bwf\"",
                            "items[2] (wild.wav): no time reference; placed at the edit cursor",
                            "items[3] (early.wav): its time reference is before the project's start; placed at the "
                            "edit cursor"}));
  const json p = project();
  const json& items = p["items"];
  ASSERT_EQ(items.size(), 4u);
  const struct {
    int track;
    double position, length, offset;
  } want[] = {{0, 2.75, 2.75, 0.25}, {1, 3.0, 3.0, 0}, {2, 20.0, 1.0, 0}, {3, 20.0, 1.0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["track"], want[i].track);
    EXPECT_DOUBLE_EQ(items[i]["position"].get<double>(), want[i].position);
    EXPECT_DOUBLE_EQ(items[i]["length"].get<double>(), want[i].length) << "not trimmed to the time selection";
    EXPECT_DOUBLE_EQ(items[i]["takes"][0]["startoffs"].get<double>(), want[i].offset);
  }
  EXPECT_DOUBLE_EQ(p["cursor"].get<double>(), 21.0) << "after the last end, as always";
}

TEST_F(LibraryFields, RefreshOverThePipeKeepsAColourTheUserChose) {
  prep({{"clear", true}});
  const json payload = {
      {"items",
       {{{"path", sound(L"a.wav", 1.0)}, {"id", "snd-a"}, {"meta", {{"category", "DOORS"}}}},
        {{"path", sound(L"b.wav", 1.0)}, {"id", "snd-b"}, {"meta", {{"category", "DOORS"}}}}}},
      {"options", {{"color_by", "category"}, {"name_template", "$category $n"}}}};
  ASSERT_EQ(send(payload), answer(2));
  // The user colours the second item.
  ask({{"v", 1}, {"op", "test_set"}, {"index", 1}, {"item", {{"I_CUSTOMCOLOR", 0x1000000 | 0xFF}}}});
  const json got = ask({{"v", 1},
                        {"op", "refresh"},
                        {"items",
                         {{{"id", "snd-a"}, {"meta", {{"category", "AMBIENCE"}}}},
                          {{"id", "snd-b"}, {"meta", {{"category", "FOLEY"}}}}}}});
  EXPECT_EQ(got, json({{"ok", true}, {"result", {{"kept", 1}, {"refreshed", 3}}}}));
  const json p = project();
  EXPECT_EQ(p["items"][0]["color"], kAmbience);
  EXPECT_EQ(p["items"][0]["takes"][0]["name"], "AMBIENCE 1");
  EXPECT_EQ(p["items"][1]["color"], 0x1000000 | 0xFF);
  EXPECT_EQ(p["items"][1]["takes"][0]["name"], "FOLEY 1");
  EXPECT_EQ(p["undo"].back(), "Tavrel: refresh");
}

}  // namespace
}  // namespace tavrel::testing
