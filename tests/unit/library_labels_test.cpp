// The template language, the palette and the labels a piece gets from them.
#include <gtest/gtest.h>

#include "place/labels.h"
#include "place/palette.h"
#include "place/region_plan.h"
#include "place/templates.h"

namespace tavrel::place {
namespace {

const MetaFields kMeta = {{"category", "DOORS"},   {"catid", "DOORWood"},     {"fx_name", "Door Slam"},
                          {"name","meta's name"},  {"description", "Oak\nheavy"}, {"n", "9"},
                          {"key with space", "k"}, {"cat", "C"},               {"empty", ""}};

TEST(ExpandTemplate, ReplacesKeysBuiltInsAndDollars) {
  const TemplateFields fields{&kMeta, "Slam", "door.wav", 3};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"$fx_name", "Door Slam"},
      {"$category-$catid", "DOORS-DOORWood"},
      {"$fx_name $n", "Door Slam 3"},
      {"${cat}egory", "Cegory"},  // braces where letters follow
      {"$category", "DOORS"},     // the longest key, not "cat"
      {"$cat_1", ""},             // digits and "_" go on a key
      {"${n}2", "32"},
      {"$n2", ""},
      {"$name / $file", "Slam / door.wav"},  // the built-ins before the fields of the same names
      {"${key with space}", "k"},
      {"$missing.", "."},
      {"$empty|", "|"},
      {"$$5 and $$fx_name", "$5 and $fx_name"},
      {"$$$n", "$3"},
      {"cost: $5", "cost: $5"},  // no key starts with a digit
      {"end $", "end $"},
      {"$ x", "$ x"},
      {"${unclosed", "${unclosed"},
      {"${}", ""},
      {"$description", "Oak\nheavy"},
      {"é$catidé", "éDOORWoodé"},  // a key is ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(expand_template(c.text, fields), c.expected) << c.text;
}

TEST(ExpandTemplate, WithoutFieldsOnlyTheBuiltIns) {
  EXPECT_EQ(expand_template("$category:$name:$n", {nullptr, "Kick", "kick.wav", 1}), ":Kick:1");
}

TEST(Palette, IsFnv1aOfTheTextModSixteen) {
  // FNV-1a 32 of the UTF-8 bytes, worked out apart from this code.
  const struct {
    const char* text;
    std::uint32_t hash;
    std::size_t index;
  } cases[] = {
      {"", 0x811c9dc5u, 5},        {"a", 0xe40c292cu, 12},          {"foobar", 0xbf9cf968u, 8},
      {"DOORS", 0xa6ad858eu, 14},  {"AMBIENCE", 0xec1dc88du, 13},   {"WEAPONS", 0x0d75cad6u, 6},
      {"Türen", 0x641a3041u, 1},   {"Boom Library", 0xd3258171u, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a32(c.text), c.hash) << c.text;
    EXPECT_EQ(palette_color(c.text), kPalette[c.index]) << c.text;
  }
  EXPECT_EQ(palette_color("DOORS"), (Rgb{0x80, 0x00, 0x00}));
  EXPECT_NE(fnv1a32("DOORS"), fnv1a32("Doors")) << "the text as it is, letter case included";
}

TEST(Palette, SixteenDistinctColours) {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    for (std::size_t j = i + 1; j < kPalette.size(); ++j) EXPECT_NE(kPalette[i], kPalette[j]) << i << " " << j;
  }
}

SendItem sound(std::string_view name, std::optional<std::string> notes = std::nullopt) {
  SendItem item;
  item.set_texts("C:\\Lib\\Doors\\door.wav", name, "snd-1");
  item.notes = std::move(notes);
  item.meta_box.make().fields = kMeta;
  return item;
}

TEST(Labels, TakeNamesFallBackAsWithoutTemplate) {
  const SendItem named = sound("Slam");
  const SendItem unnamed = sound("  ");
  const struct {
    const SendItem* item;
    const char* text;
    const char* expected;
  } cases[] = {
      {&named, "$fx_name ($n)", "Door Slam (2)"},
      {&named, "$missing", "Slam"},         // blank: the name as sent
      {&named, "$missing  ", "Slam"},       // white space only is blank too
      {&unnamed, "$missing", "door.wav"},   // and without one the file name
      {&unnamed, "$name", "door.wav"},      // $name is the name the take gets without a template
      {&named, "$description", "Oak heavy"},  // control characters as spaces, as in every take name
      {&named, "a\tb", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(templated_take_name(c.text, label_inputs(*c.item, 2)), c.expected) << c.text;
  }
}

TEST(Labels, NotesKeepLineBreaksAndFallBackToTheSoundsNotes) {
  EXPECT_EQ(templated_notes("$description\n$catid", label_inputs(sound("x"), 1)), "Oak\nheavy\nDOORWood");
  EXPECT_EQ(templated_notes("$missing", label_inputs(sound("x", "as sent"), 1)), "as sent");
  EXPECT_EQ(templated_notes(" $empty ", label_inputs(sound("x"), 1)), std::nullopt);
}

TEST(Labels, TrackNamesAreLeftAloneWhenBlank) {
  EXPECT_EQ(templated_track_name("$category", label_inputs(sound("x"), 1)), "DOORS");
  EXPECT_EQ(templated_track_name("$description", label_inputs(sound("x"), 1)), "Oak heavy");
  EXPECT_EQ(templated_track_name("$missing", label_inputs(sound("x"), 1)), std::nullopt);
}

TEST(Labels, ASoundsOwnColourComesBeforeColorBy) {
  SendItem item = sound("x");
  LibraryOptions options;
  EXPECT_EQ(sound_color(item, options), std::nullopt);
  options.color_by = "category";
  EXPECT_EQ(sound_color(item, options), palette_color("DOORS"));
  options.color_by = "catid";
  EXPECT_EQ(sound_color(item, options), palette_color("DOORWood"));
  options.color_by = "library";
  EXPECT_EQ(sound_color(item, options), std::nullopt) << "no such field";
  item.meta_box.make().fields->emplace("library", "");
  EXPECT_EQ(sound_color(item, options), std::nullopt) << "an empty field has no colour";
  item.meta_box.make().color = Rgb{1, 2, 3};
  EXPECT_EQ(sound_color(item, options), (Rgb{1, 2, 3}));
}

TEST(Labels, RegionNamesComeFromTheirTemplateElseTheTakeName) {
  const SendItem named = sound("Slam");
  const std::optional<std::string> none;
  const struct {
    std::optional<std::string> region_template, take_template;
    const char* expected;
  } cases[] = {
      {"$fx_name v$n", none, "Door Slam v3"},        // $n: the region's number in its request
      {"$missing", none, "Slam"},                    // blank: the take name
      {"$missing", "$catid $n", "DOORWood 2"},       // which the take template made, with the piece's $n
      {none, "$fx_name", "Door Slam"},
      {none, none, "Slam"},
      {"$description", none, "Oak heavy"},           // control characters as spaces
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_name(c.region_template, 3, c.take_template, label_inputs(named, 2)), c.expected)
        << c.region_template.value_or("-") << " / " << c.take_template.value_or("-");
  }
  EXPECT_EQ(region_name(none, 1, none, label_inputs(sound(""), 1)), "door.wav");
}

TEST(RegionPlan, StackedSoundsShareARegionSpanningAllTheirPieces) {
  using Plan = std::vector<PlannedRegion>;
  const struct {
    const char* what;
    std::vector<RegionPiece> pieces;
    Plan expected;
  } cases[] = {
      {"one sound, two pieces", {{0, 1.0, 2.0}, {0, 3.0, 4.0}}, {{{0}, 1.0, 4.0}}},
      {"a sequence", {{0, 0.0, 1.0}, {1, 1.0, 3.0}, {2, 3.0, 3.5}}, {{{0}, 0.0, 1.0}, {{1}, 1.0, 3.0}, {{2}, 3.0, 3.5}}},
      {"a stack: the union", {{0, 5.0, 6.0}, {1, 5.0, 8.0}, {1, 9.0, 9.5}}, {{{0, 1}, 5.0, 9.5}}},
      {"less than 1 us apart is one time", {{0, 5.0, 6.0}, {1, 5.0000009, 6.0}}, {{{0, 1}, 5.0, 6.0}}},
      {"1 us apart is another", {{0, 5.0, 6.0}, {1, 5.000001, 6.0}}, {{{0}, 5.0, 6.0}, {{1}, 5.000001, 6.0}}},
      {"overlapping is not stacked", {{0, 0.0, 2.0}, {1, 1.0, 3.0}}, {{{0}, 0.0, 2.0}, {{1}, 1.0, 3.0}}},
      {"by a unit's first piece", {{0, 4.0, 5.0}, {1, 0.0, 1.0}, {2, 4.0, 4.5}}, {{{0, 2}, 4.0, 5.0}, {{1}, 0.0, 1.0}}},
      {"a later piece at another's start", {{0, 0.0, 1.0}, {0, 2.0, 3.0}, {1, 2.0, 2.5}}, {{{0}, 0.0, 3.0}, {{1}, 2.0, 2.5}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_regions(c.pieces), c.expected) << c.what;
}

}  // namespace
}  // namespace tavrel::place
