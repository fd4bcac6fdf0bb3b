/*
 * Checks UTF-8 validation, repair and UTF-16 conversion. A table of byte strings with known
 * verdicts runs through the fast validator, the bytewise one, the repair function and the stream.
 * The bytewise check, pinned by that table, then serves as the reference for the fast one over
 * exhaustive four-byte sequences and pseudo-random texts. The last tests convert between UTF-8 and
 * UTF-16, where malformed input turns into U+FFFD.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace tavrel::support {
namespace {

// For valid input, repaired equals bytes, so the table also shows that repair leaves good text
// alone. The name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a raw dump of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Validity : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, ValidatesAndRepairs) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(is_valid_utf8_bytewise(c.bytes), c.valid);
  EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
  // Fed in pieces split at every position, the stream judges as the whole does.
  for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
    // A new stream for each split, because a stream carries a partly read character from one feed
    // to the next. Splits at 0 and at the full size also feed it an empty piece.
    Utf8Stream stream;
    stream.feed(std::string_view(c.bytes).substr(0, split));
    stream.feed(std::string_view(c.bytes).substr(split));
    EXPECT_EQ(stream.valid(), c.valid) << "split at " << split;
  }
}

// The validator skips ASCII eight bytes at a time: each case judged the same wherever it falls
// against those words, and with ASCII after it.
TEST_P(Utf8Validity, JudgesTheSameAmidLongAscii) {
  const Utf8Case& c = GetParam();
  // Offsets 0 to 17 put the case at every position within an eight-byte word, with up to two whole
  // words of ASCII before it. ASCII neighbours can't complete or break a sequence, so the verdict
  // must stay that of the case alone.
  for (std::size_t before = 0; before <= 17; ++before) {
    for (const std::size_t after : {0u, 1u, 9u}) {
      const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
      EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " before, " << after << " after";
    }
  }
}

// Repair writes one U+FFFD for a truncated but so far well-formed sequence, and one per byte where
// the bytes can't begin a character. So E3 81 at the end gives one, while E0 80 AF gives three,
// since 80 may not follow E0.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Validity,
                         testing::Values(Utf8Case{"empty", "", true, ""},
                                         Utf8Case{"ascii", "kick.wav", true, "kick.wav"},
                                         Utf8Case{"two_three_four", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\xB5", true,
                                                  "\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\xB5"},
                                         Utf8Case{"lone_continuation", "a\x80z", false, "a" + R + "z"},
                                         Utf8Case{"overlong_slash", "\xC0\xAF", false, R + R},
                                         Utf8Case{"overlong_three", "\xE0\x80\xAF", false, R + R + R},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", false, R + R + R},
                                         Utf8Case{"above_max", "\xF4\x90\x80\x80", false, R + R + R + R},
                                         Utf8Case{"truncated_at_end", "ok\xE3\x81", false, "ok" + R},
                                         Utf8Case{"truncated_before_ascii", "\xF0\x9F\x8Ex", false, R + "x"},
                                         Utf8Case{"ff_byte", "\xFF", false, R}),
                         [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// is_valid_utf8 judges sixteen bytes at a time where the processor allows. Every sequence of four
// bytes from the values the rules turn on, alone and across the end of a block, and texts of
// characters with a byte changed, are judged as the bytewise check judges them.
TEST(Utf8Blocks, JudgeAsTheBytewiseCheck) {
  // The values sit at the edges of the ranges: continuation bytes run from 80 to BF, but E0 needs
  // A0 or more next, ED at most 9F, F0 at least 90 and F4 at most 8F. The 26 values give 456,976
  // sequences.
  static constexpr unsigned char kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                             0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                             0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::size_t invalid = 0;
  for (const unsigned char a : kBytes) {
    for (const unsigned char b : kBytes) {
      for (const unsigned char c : kBytes) {
        for (const unsigned char d : kBytes) {
          // The braces pick the initializer-list constructor, so a 00 byte is kept as content and
          // does not end the string.
          const std::string sequence{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)};
          const bool valid = is_valid_utf8_bytewise(sequence);
          invalid += !valid;
          ASSERT_EQ(is_valid_utf8(sequence), valid) << testing::PrintToString(sequence);
          // With sixteen-byte blocks, 13 leaves only the last byte in the second block, 15 leaves
          // only the first byte in the first, and 28 ends the sequence exactly at the end of the
          // text.
          for (const std::size_t at : {13u, 15u, 28u}) {
            std::string text(32, 'a');
            text.replace(at, 4, sequence);
            ASSERT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(sequence) << " at " << at;
          }
        }
      }
    }
  }
  // Agreement alone would also hold if both checks accepted everything, so at least one sequence
  // must have been rejected.
  EXPECT_GT(invalid, 0u);

  // The first and last characters of the encoded lengths, plus U+D7FF and U+E000 on either side of
  // the surrogates.
  const std::string kCharacters[] = {"a",
                                     "\x7F",
                                     "\xC2\x80",
                                     "\xDF\xBF",
                                     "\xE0\xA0\x80",
                                     "\xED\x9F\xBF",
                                     "\xEE\x80\x80",
                                     "\xF0\x90\x80\x80",
                                     "\xF4\x8F\xBF\xBF"};
  std::uint32_t seed = 2026;
  // The fixed seed makes a failure repeatable. Unsigned arithmetic wraps by definition, and the
  // shift drops the low bits, which repeat after short cycles in such a generator.
  const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::uint32_t n = next() % 60; n > 0; --n) text += kCharacters[next() % std::size(kCharacters)];
    // Even rounds stay well formed; odd rounds overwrite one byte. The new byte may still leave
    // valid text, so the expected verdict comes from the bytewise check.
    if (round % 2 == 1 && !text.empty()) text[next() % text.size()] = static_cast<char>(next());
    ASSERT_EQ(is_valid_utf8(text), is_valid_utf8_bytewise(text)) << testing::PrintToString(text);
  }
}

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\xB5z";
  const std::u16string wide = utf8_to_utf16(text);
  // U+1F3B5 lies above U+FFFF, so it takes the surrogate pair D83C DFB5 in UTF-16.
  EXPECT_EQ(wide, u"a\u00e9\u3042\U0001F3B5z");
  EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(Utf16, UnpairedHalvesBecomeReplacement) {
  const char16_t lone_high[] = {u'a', 0xD83C, u'b', 0};
  const char16_t lone_low[] = {0xDFB5, 0};
  const char16_t high_at_end[] = {u'x', 0xD83C, 0};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a" + R + "b");
  EXPECT_EQ(utf16_to_utf8(lone_low), R);
  EXPECT_EQ(utf16_to_utf8(high_at_end), "x" + R);
}

TEST(Utf16, InvalidUtf8IsReplacedOnTheWayOut) { EXPECT_EQ(utf8_to_utf16("a\xFFz"), u"a\uFFFDz"); }

}  // namespace
}  // namespace tavrel::support
