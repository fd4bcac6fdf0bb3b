#include "support/log_format.h"

#include <gtest/gtest.h>

namespace tavrel::support {
namespace {

constexpr std::int64_t kEpoch = 116'444'736'000'000'000;  // 1970-01-01 as a file time

TEST(Fnv1a, KnownVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("abc"), 0xe71fa2190541574bull);
}

TEST(LogFolder, NamedAfterThePipeVariable) {
  EXPECT_EQ(log_folder_name(""), "tavrel-reaper");
  EXPECT_EQ(log_folder_name("abc"), "tavrel-reaper-e71fa2190541574b");
  // Zero-padded to 16 digits: FNV-1a of "\\.\pipe\x" happens not to need it, so check the width.
  EXPECT_EQ(log_folder_name("\\\\.\\pipe\\x").size(), std::string("tavrel-reaper-").size() + 16);
}

TEST(LogTime, ThreeDecimalsFromTheFileTime) {
  EXPECT_EQ(format_log_time(kEpoch), "0.000");
  EXPECT_EQ(format_log_time(kEpoch - 1), "0.000");
  EXPECT_EQ(format_log_time(0), "0.000");
  EXPECT_EQ(format_log_time(kEpoch + 12'345'678), "1.235");  // 1.2345678 s rounds
  EXPECT_EQ(format_log_time(kEpoch + 17'654'321'000'000'000 + 4'000), "1765432100.000");
  EXPECT_EQ(format_log_time(kEpoch + 17'654'321'009'990'000), "1765432100.999");
}

TEST(LogEntry, KeepsTheMessageAsItIs) {
  EXPECT_EQ(format_log_entry("1.000", "読み込んだ"), "[reaper_tavrel 1.000] 読み込んだ\n");
  EXPECT_EQ(format_log_entry("2.500", "a\nb"), "[reaper_tavrel 2.500] a\nb\n");
}

TEST(OutsideText, StaysOneBoundedLine) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string logged;
  };
  const Case cases[] = {
      {"C:\\Tavrel\\tavrel-cli.exe", 1024, "C:\\Tavrel\\tavrel-cli.exe"},
      {"a\nb\r\tc", 1024, "a\\nb\\r\\tc"},
      {std::string("x\0y\x1b\x7f", 5), 1024, "x\\x00y\\x1b\\x7f"},
      {"a\u0085b", 1024, "a\\u0085b"},
      {"a\xff"
       "b",
       1024,
       "a\xef\xbf\xbd"
       "b"},
      {"abcdef", 3, "abc... (6 bytes)"},
      {"ab\u00e9\u00e9", 3, "ab\u00e9... (6 bytes)"},  // a whole character past the bound, never half of one
      {"\u00e9", 1024, "\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(outside_text(c.text, c.max), c.logged) << c.text;
  const std::string huge(32 << 20, '\n');
  EXPECT_EQ(outside_text(huge).size(), 1024u + std::string("... (33554432 bytes)").size());
}

}  // namespace
}  // namespace tavrel::support
