#include "usage/manifest_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrel::usage {
namespace {

struct FieldCase {
  const char* name;
  std::string text;
  std::string field;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class TextField : public testing::TestWithParam<FieldCase> {};
TEST_P(TextField, QuotesOnlyWhatMustBeQuoted) { EXPECT_EQ(csv_text_field(GetParam().text), GetParam().field); }

INSTANTIATE_TEST_SUITE_P(
    Table, TextField,
    testing::Values(FieldCase{"Plain", "Kick 01", "Kick 01"}, FieldCase{"Empty", "", ""},
                    FieldCase{"Comma", "Kick, big", "\"Kick, big\""},
                    FieldCase{"Quotes", "the \"big\" one", "\"the \"\"big\"\" one\""},
                    FieldCase{"OnlyAQuote", "\"", "\"\"\"\""},
                    FieldCase{"LineFeed", "a\nb", "\"a\nb\""}, FieldCase{"CarriageReturn", "a\rb", "\"a\rb\""},
                    FieldCase{"LeadingSpace", " a", "\" a\""}, FieldCase{"TrailingSpace", "a ", "\"a \""},
                    FieldCase{"Unicode", "Tür – 鐘", "Tür – 鐘"},
                    FieldCase{"WindowsPath", "C:\\Sounds\\Kick.wav", "C:\\Sounds\\Kick.wav"},
                    // What a spreadsheet would run as a formula becomes text.
                    FieldCase{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                    FieldCase{"Plus", "+1", "'+1"}, FieldCase{"Minus", "-6 dB hit", "'-6 dB hit"},
                    FieldCase{"At", "@SUM(A1)", "'@SUM(A1)"}, FieldCase{"Tab", "\tx", "'\tx"},
                    FieldCase{"MinusInside", "hit -6", "hit -6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, NumbersReadBackExactlyAndNonFiniteIsEmpty) {
  EXPECT_EQ(csv_number_field(0), "0");
  EXPECT_EQ(csv_number_field(1.5), "1.5");
  EXPECT_EQ(csv_number_field(-2), "-2");
  EXPECT_EQ(std::stod(csv_number_field(0.1 + 0.2)), 0.1 + 0.2);
  EXPECT_EQ(csv_number_field(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(csv_number_field(std::numeric_limits<double>::infinity()), "");
}

TEST(Manifest, MarkHeaderThenOneCrlfLinePerRowWithTracksFromOne) {
  const std::string header = "\xEF\xBB\xBFid,name,file,track,track_name,position,length,offset\r\n";
  EXPECT_EQ(manifest_csv({}), header);
  const std::vector<SoundRow> rows = {
      {"snd-1", "Kick, big", "C:\\m\\kick.wav", 0, 1.5, 0.25, 0.125, "Drums"},
      {"snd-2", "Line\nbreak", "", 3, 0, 2, 0, ""},
      {"snd-3", "Tür", "C:\\Töne\\ä.wav", 1, 0, 1, 0, "=Foley, 2"},
  };
  EXPECT_EQ(manifest_csv(rows), header +
                                    "snd-1,\"Kick, big\",C:\\m\\kick.wav,1,Drums,1.5,0.25,0.125\r\n"
                                    "snd-2,\"Line\nbreak\",,4,,0,2,0\r\n"
                                    "snd-3,Tür,C:\\Töne\\ä.wav,2,\"'=Foley, 2\",0,1,0\r\n");
}

TEST(Manifest, RowJsonHasEveryMemberAndNullForNonFinite) {
  const SoundRow row{"a", "n", "f", 2, std::nan(""), 1, 0, "Drums"};
  EXPECT_EQ(row_json(row), nlohmann::json::parse(
                               R"({"id":"a","name":"n","file":"f","track":2,"position":null,"length":1,"offset":0})"));
}

struct PathCase {
  const char* project;
  const char* manifest;
};
TEST(Manifest, PathSitsBesideTheProject) {
  const PathCase cases[] = {
      {"C:\\Projects\\My song.RPP", "C:\\Projects\\My song-sounds.csv"},
      {"C:\\Projects\\v1.2 mix.rpp", "C:\\Projects\\v1.2 mix-sounds.csv"},
      {"\\\\server\\share\\a.rpp", "\\\\server\\share\\a-sounds.csv"},
      {"C:/Projects/film.rpp", "C:/Projects/film-sounds.csv"},
      {"C:\\Projects\\noext", "C:\\Projects\\noext-sounds.csv"},
      {"C:\\Projects\\.rpp", "C:\\Projects\\.rpp-sounds.csv"},
      {"C:\\Projects.d\\x", "C:\\Projects.d\\x-sounds.csv"},
      {"", ""},
      {"C:\\Projects\\", ""},
  };
  for (const PathCase& c : cases) EXPECT_EQ(manifest_path(c.project), c.manifest) << c.project;
}

}  // namespace
}  // namespace tavrel::usage
