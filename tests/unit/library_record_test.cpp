// What an item keeps for "refresh", and what a refresh writes and leaves.
#include "place/library_record.h"

#include <gtest/gtest.h>

#include "place/palette.h"
#include "protocol/json_reader.h"

namespace tavrel::place {
namespace {

using nlohmann::json;

int rgb(Rgb c) { return c.r | (c.g << 8) | (c.b << 16); }

LibraryRecord sample() {
  LibraryRecord r;
  r.id = "snd-1";
  r.meta = MetaFields{{"category", "DOORS"}, {"fx_name", "Door's `slam`"}};
  r.name = "Slam";
  r.file = "door.wav";
  r.notes = "as sent";
  r.n = 2;
  r.name_template = "$fx_name $n";
  r.notes_template = "$description";
  r.color_by = "category";
  r.take = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  r.wrote_name = fingerprint_of("Door's `slam` 2");
  r.wrote_color = rgb(palette_color("DOORS")) | kCustomColorFlag;
  return r;
}

TEST(LibraryRecord, ReadsBackWhatItWroteAndKeepsMembersOfLaterBuilds) {
  LibraryRecord r = sample();
  r.others = {{"stems", {{"bus", 2}}}};
  r.region = RegionLabel{"{AAAAAAAA-0000-0000-0000-000000000000}", 3, "$fx_name v$n", fingerprint_of("Door v3"), 77};
  const RecordText text = record_text(r);
  ASSERT_TRUE(text.text.has_value());
  EXPECT_FALSE(text.meta_dropped);
  EXPECT_EQ(text.text->find('\''), std::string::npos) << *text.text;
  EXPECT_EQ(text.text->find('`'), std::string::npos) << *text.text;
  EXPECT_EQ(text.text->find('\n'), std::string::npos);
  const json doc = protocol::read_json(*text.text).value();
  EXPECT_EQ(doc["v"], 1);
  EXPECT_EQ(doc["meta"]["fx_name"], "Door's `slam`") << "the escapes mean the same characters";
  EXPECT_EQ(doc["templates"], json({{"color_by", "category"}, {"name", "$fx_name $n"}, {"notes", "$description"}}));
  EXPECT_EQ(doc["stems"], json({{"bus", 2}}));
  EXPECT_EQ(doc["region"]["guid"], "{AAAAAAAA-0000-0000-0000-000000000000}");
  EXPECT_EQ(doc["region"]["n"], 3);
  EXPECT_EQ(doc["region"]["template"], "$fx_name v$n");
  EXPECT_EQ(doc["region"]["wrote"]["color"], 77);
  EXPECT_EQ(read_record(*text.text), r);

  // A "region" of another form is a later build's: it goes back as it came.
  const auto other = read_record(R"({"v":1,"region":"{BBBBBBBB-0000-0000-0000-000000000000}"})");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->region.has_value());
  EXPECT_EQ(protocol::read_json(*record_text(*other).text).value()["region"], "{BBBBBBBB-0000-0000-0000-000000000000}");
}

TEST(LibraryRecord, RefusesOtherTextsAndVersions) {
  for (const char* text : {"", "x", "[]", R"({"name":"a"})", R"({"v":2})", R"({"v":"1"})"}) {
    EXPECT_EQ(read_record(text), std::nullopt) << text;
  }
  EXPECT_TRUE(read_record(R"({"v":1})").has_value()) << "every other member may be missing";
}

TEST(LibraryRecord, StaysSmallEnoughForREAPERsBuffer) {
  LibraryRecord r = sample();
  r.meta = MetaFields{{"description", std::string(kMaxRecordBytes, 'x')}};
  RecordText text = record_text(r);
  ASSERT_TRUE(text.text.has_value());
  EXPECT_TRUE(text.meta_dropped);
  EXPECT_FALSE(read_record(*text.text)->meta.has_value());

  r.name_template = std::string(kMaxRecordBytes, '$');
  text = record_text(r);
  EXPECT_FALSE(text.text.has_value()) << "nothing rather than a record REAPER could not hand back";
}

TEST(WantsRecord, OnlyForSoundsThatUseTheLibrary) {
  SendItem plain;
  plain.set_path("C:\\a.wav");
  LibraryOptions none;
  EXPECT_FALSE(wants_record(plain, none));
  SendItem own_color = plain;
  own_color.meta_box.make().color = Rgb{1, 2, 3};
  LibraryOptions by_category;
  by_category.color_by = "category";
  EXPECT_FALSE(wants_record(own_color, none));
  EXPECT_FALSE(wants_record(own_color, by_category)) << "its own colour is not refreshed";
  EXPECT_TRUE(wants_record(plain, by_category));
  SendItem with_meta = plain;
  with_meta.meta_box.make().fields = MetaFields{};
  EXPECT_TRUE(wants_record(with_meta, none));
  LibraryOptions named;
  named.name_template = "$n";
  EXPECT_TRUE(wants_record(plain, named));
}

// Each label the bridge wrote is redone while it is what the bridge left; one the user changed is
// kept, and counted apart.
TEST(RefreshLabels, RedoesTheBridgesLabelsAndKeepsTheUsers) {
  const MetaFields fresh = {{"category", "AMBIENCE"}, {"fx_name", "Rain"}, {"description", "Soft rain"}};
  const int ours = rgb(palette_color("DOORS")) | kCustomColorFlag;
  const int theirs = 0x123456 | kCustomColorFlag;
  const struct {
    const char* name;
    CurrentLabels now;
    bool gone;  // the take the record names is gone
    std::optional<std::string> take_name, notes;
    std::optional<int> color;
    std::size_t refreshed, kept;
  } cases[] = {
      {"AllAsWritten", {"Door's `slam` 2", "", ours}, false, "Rain 2", "Soft rain",
       rgb(palette_color("AMBIENCE")) | kCustomColorFlag, 3, 0},
      {"UserRenamed", {"My slam", "", ours}, false, std::nullopt, "Soft rain",
       rgb(palette_color("AMBIENCE")) | kCustomColorFlag, 2, 1},
      {"UserWroteNotesWhereThereWereNone", {"Door's `slam` 2", "mine", ours}, false, "Rain 2", std::nullopt,
       rgb(palette_color("AMBIENCE")) | kCustomColorFlag, 2, 1},
      {"UserRecoloured", {"Door's `slam` 2", "", theirs}, false, "Rain 2", "Soft rain", std::nullopt, 2, 1},
      {"TakeGone", {std::nullopt, "", ours}, true, std::nullopt, "Soft rain",
       rgb(palette_color("AMBIENCE")) | kCustomColorFlag, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryRecord r = sample();
    const RefreshedLabels got = refresh_labels(r, fresh, c.now, rgb);
    EXPECT_EQ(got.take_name, c.take_name);
    EXPECT_EQ(got.notes, c.notes);
    EXPECT_EQ(got.color, c.color);
    EXPECT_EQ(got.refreshed, c.refreshed);
    EXPECT_EQ(got.kept, c.kept);
    EXPECT_EQ(r.meta, fresh) << "the record keeps the fields sent now";
  }
}

TEST(RefreshLabels, WritesNothingThatIsAlreadyRightAndClearsWhatNoLongerComes) {
  LibraryRecord r = sample();
  const MetaFields same = *r.meta;
  RefreshedLabels got = refresh_labels(r, same, {"Door's `slam` 2", "", r.wrote_color.value()}, rgb);
  EXPECT_EQ(got.take_name, std::nullopt);
  EXPECT_EQ(got.color, std::nullopt);
  EXPECT_EQ(got.notes, "as sent") << "no description: the sound's notes, as at placement";
  EXPECT_EQ(got.refreshed, 3u);

  r = sample();
  r.notes.reset();
  r.wrote_notes = fingerprint_of("Oak");
  got = refresh_labels(r, {}, {"Door's `slam` 2", "Oak", r.wrote_color.value()}, rgb);
  EXPECT_EQ(got.notes, "") << "notes that came from the library go with it";
  EXPECT_EQ(got.color, 0) << "and so does the colour";
  EXPECT_EQ(got.take_name, " 2") << "a missing field is empty; the name is not blank";
}

TEST(RefreshLabels, OnlyLabelsThatCameFromTemplatesCount) {
  LibraryRecord r = sample();
  r.name_template.reset();
  r.notes_template.reset();
  r.color_by.reset();
  const RefreshedLabels got = refresh_labels(r, {{"fx_name", "x"}}, {"anything", "anything", 5}, rgb);
  EXPECT_EQ(got.refreshed + got.kept, 0u);
  EXPECT_FALSE(got.take_name || got.notes || got.color);
}

}  // namespace
}  // namespace tavrel::place
