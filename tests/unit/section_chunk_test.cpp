#include "place/section_chunk.h"

#include <gtest/gtest.h>

namespace tavrel::place {
namespace {

constexpr std::string_view kSection = "<SOURCE SECTION\nLENGTH 1.50000000000000\nSTARTPOS 0.25000000000000\nOVERLAP 0\n";

struct Case {
  const char* name;
  std::string chunk;
  int take;
  std::string want;  // "" when it is refused
};

TEST(WithSection, WrapsExactlyTheTakesSourceAndLeavesEveryOtherLine) {
  const std::string wave = "<SOURCE WAVE\nFILE \"C:\\a b.wav\"\n>\n";
  const std::string wave2 = "  <SOURCE WAVE\r\n    FILE b.wav\r\n  >\r\n";
  const Case cases[] = {
      {"the only take", "<ITEM\nPOSITION 1\nNAME a\n" + wave + ">\n", 0,
       "<ITEM\nPOSITION 1\nNAME a\n" + std::string(kSection) + wave + ">\n>\n"},
      {"the second take, indented, CR LF", "<ITEM\nNAME a\n" + wave + "TAKE SEL\r\nNAME b\n" + wave2 + ">\n", 1,
       "<ITEM\nNAME a\n" + wave + "TAKE SEL\r\nNAME b\n" + std::string(kSection) + wave2 + ">\n>\n"},
      {"notes that look like blocks", "<ITEM\n<NOTES\n|<SOURCE WAVE\n|>\n>\n<EXT\nk v\n>\nNAME a\n" + wave + ">", 0,
       "<ITEM\n<NOTES\n|<SOURCE WAVE\n|>\n>\n<EXT\nk v\n>\nNAME a\n" + std::string(kSection) + wave + ">\n>"},
      {"a source with blocks inside", "<ITEM\n<SOURCE VIDEO\n<CODE\n|x\n>\nFILE v.mp4\n>\n>\n", 0,
       "<ITEM\n" + std::string(kSection) + "<SOURCE VIDEO\n<CODE\n|x\n>\nFILE v.mp4\n>\n>\n>\n"},
      {"already a section", "<ITEM\n<SOURCE SECTION\nLENGTH 1\n" + wave + ">\n>\n", 0, ""},
      {"an empty take", "<ITEM\n<SOURCE EMPTY\n>\n>\n", 0, ""},
      {"no such take", "<ITEM\nNAME a\n" + wave + ">\n", 1, ""},
      {"a take without source", "<ITEM\nNAME a\n" + wave + "TAKE\nNAME b\n>\n", 1, ""},
      {"not closed", "<ITEM\nNAME a\n" + wave, 0, ""},
      {"closed twice", "<ITEM\n" + wave + ">\n>\n", 0, ""},
      {"not an item", "<TRACK\n" + wave + ">\n", 0, ""},
      {"text after the item", "<ITEM\n" + wave + ">\nPOSITION 2\n", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    const auto got = with_section(c.chunk, c.take, 0.25, 1.5);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.name << ": " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrel::place
