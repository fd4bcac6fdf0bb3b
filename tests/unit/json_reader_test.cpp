#include "protocol/json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavrel::protocol {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, KeepsIntegersAndFloatsApart) {
  const auto v = read_json(R"({"a":1,"b":1.0,"c":-1,"d":1e0,"e":18446744073709551615})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE((*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["b"].is_number_float());
  EXPECT_TRUE((*v)["c"].is_number_integer());
  EXPECT_FALSE((*v)["c"].is_number_unsigned());
  EXPECT_TRUE((*v)["d"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_unsigned());
}

TEST(JsonReader, NotesTopLevelIntegersBeyond64Bits) {
  OversizedIntegers oversized;
  const auto v = read_json(
      R"({"a":18446744073709551616,"b":[18446744073709551616],"c":{"d":1e30},"e":-99999999999999999999,"f":1e30,)"
      R"("g":[1,{"h":18446744073709551616},[18446744073709551616],1e30,-18446744073709551617,18446744073709551618],)"
      R"("i":18446744073709551616,"i":2})",
      &oversized);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE((*v)["a"].is_number_float());
  EXPECT_EQ(oversized.members,
            (decltype(oversized.members){{"a", "18446744073709551616"}, {"e", "-99999999999999999999"}}))
      << "a later duplicate replaces the value";
  // Of a member's array, the first element written too large, nested values aside.
  EXPECT_EQ(oversized.first_elements, (decltype(oversized.first_elements){{"b", {0, "18446744073709551616"}},
                                                                          {"g", {4, "-18446744073709551617"}}}));
  ASSERT_TRUE(read_json("[18446744073709551616]", &oversized).has_value());
  EXPECT_EQ(oversized, OversizedIntegers{}) << "only members of a top-level object";
}

// The parser itself refuses such a number; the tree holds an infinity of its sign instead, for
// each member's reader to judge. Where no number may stand, it is still the parser's error.
TEST(JsonReader, ANumberTooLargeToBeFiniteReadsAsInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string huge_integer = "1" + std::string(400, '0');
  OversizedIntegers oversized;
  const auto v = read_json(
      R"({"a":1e400,"b":[-1E+309,0.5e309,1e-400,1e308],"c":{"d":[)" + huge_integer + R"(]},"e":-)" + huge_integer + "}",
      &oversized);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(*v, (nlohmann::json{{"a", inf}, {"b", {-inf, inf, 0.0, 1e308}}, {"c", {{"d", {inf}}}}, {"e", -inf}}));
  EXPECT_EQ(oversized.members, (decltype(oversized.members){{"e", "-" + huge_integer}}));

  // The same columns in the errors after one.
  EXPECT_NE(read_json(R"({"a":1e400,})").error().find("line 1, column 12"), std::string::npos);
  for (const char* misplaced : {R"({1e400:1})", R"({"a" 1e400})", R"([1 1e400])", R"({"a":1,1e400})"}) {
    const auto refused = read_json(misplaced);
    ASSERT_FALSE(refused.has_value()) << misplaced;
    EXPECT_NE(refused.error().find("unexpected number literal"), std::string::npos) << refused.error();
  }
}

TEST(JsonReader, TellsNumbersTooLargeToBeFiniteFromTheRest) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"1e400", inf},
      {"-1e400", -inf},
      {"1.7976931348623157e308", std::nullopt},
      {"1.7976931348623159e308", inf},
      {"100e307", inf},
      {"0.0001e312", std::nullopt},
      {"0.0001e313", inf},
      {"1" + std::string(308, '0'), std::nullopt},
      {"1" + std::string(309, '0'), inf},
      {"1" + std::string(309, '0') + "e-10", std::nullopt},
      {"1e99999999999999999999999", inf},
      {"1e-400", std::nullopt},
      {"1e-99999999999999999999999", std::nullopt},
      {"0e99999", std::nullopt},
      {"0.000e400", std::nullopt},
      {"123", std::nullopt},
  };
  for (const auto& [literal, infinite] : cases) EXPECT_EQ(infinite_number(literal), infinite) << literal;
}

TEST(JsonReader, SyntaxErrorsNameTheProblemWithLineAndColumn) {
  const auto empty = read_json("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().find("[json.exception"), std::string::npos) << empty.error();
  EXPECT_NE(empty.error().find("line 1, column 1"), std::string::npos) << empty.error();

  const auto broken = read_json("{\"v\":1,\n\"op\":}");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();
}

TEST(JsonReader, QuotesOnlyTheStartOfAHugeToken) {
  const auto cut = read_json("{\"v\":1,\"pad\":\"" + std::string(1 << 20, 'a'));
  ASSERT_FALSE(cut.has_value());
  EXPECT_LT(cut.error().size(), 300u);
  EXPECT_NE(cut.error().find("missing closing quote; last read: '\"aaaa"), std::string::npos) << cut.error();
  EXPECT_TRUE(cut.error().ends_with("aaa...'")) << cut.error();
  const auto short_token = read_json("{\"a\":tru}");
  EXPECT_NE(short_token.error().find("last read: '\"a\":tru}'"), std::string::npos) << short_token.error();
}

TEST(JsonReader, RefusesNulBytesTheParserWouldTakeForTheEnd) {
  EXPECT_FALSE(read_json(std::string("{\"v\":1}\0garbage", 16)).has_value());
  EXPECT_EQ(read_json(std::string("123\0", 4)).error(), "parse error at line 1, column 4: unexpected NUL byte");
}

TEST(JsonReader, BoundsTheNesting) {
  EXPECT_TRUE(read_json(nested(kMaxNesting)).has_value());
  const auto deep = read_json(nested(kMaxNesting + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nesting deeper than 128 levels at line 1, column 129");
  // Brackets inside strings do not count, escaped quotes do not end a string.
  EXPECT_TRUE(read_json("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]").has_value());
  // A few MiB of nesting is refused at once instead of exhausting a stack.
  EXPECT_FALSE(read_json(std::string(4 << 20, '[')).has_value());
}

// The public JSON conformance suite: every y_ file parses, every n_ file is refused, and the
// implementation-defined i_ files only must not crash the reader.
TEST(JsonReader, ConformanceSuite) {
  const std::filesystem::path suite =
      std::filesystem::path(TAVREL_SHARED_DIR) / "testdata/json-test-suite/test_parsing";
  if (!std::filesystem::is_directory(suite)) {
    // CI always has the data beside the repository: missing there is a fault, not a skip.
    if (const char* ci = std::getenv("CI"); ci != nullptr && *ci != '\0') FAIL() << "no conformance suite at " << suite;
    GTEST_SKIP() << "no conformance suite at " << suite;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto result = read_json(bytes.str());
    if (name.starts_with("y_")) {
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(result.has_value()) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace tavrel::protocol
