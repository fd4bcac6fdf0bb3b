// The diagnostic log: where it lives, what a line looks like, and when the file starts over.
#include "support/log.h"

#include <regex>

#include "extension_fixture.h"

namespace tavrel::testing {
namespace {

using LogTest = ExtensionTest;

TEST_F(LogTest, FolderIsNamedAfterThePipeVariable) {
  const ScopedEnv sock(L"TAVREL_REAPER_SOCK", L"abc");
  ASSERT_EQ(load(), 1);
  // The suffix is pinned for the value "abc", so a change in how it is derived from the variable
  // fails here.
  const std::wstring path = temp_->path() + L"\\tavrel-reaper-e71fa2190541574b\\ext.log";
  EXPECT_EQ(support::log_file(), path);
  const auto lines = log_messages(read_file(path));
  EXPECT_TRUE(contains(lines, "読み込んだ (版 0.7.4、REAPER 7.78/x64、機能 有効)")) << ::testing::PrintToString(lines);
}

TEST_F(LogTest, EmptyPipeVariableMeansTheDefaultFolder) {
  const ScopedEnv sock(L"TAVREL_REAPER_SOCK", L"");
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(support::log_file(), temp_->path() + L"\\tavrel-reaper\\ext.log");
}

TEST_F(LogTest, AnUncreatableFolderLeavesOnlyStderr) {
  // A file where the folder should be.
  write_file(log_folder(), "not a folder");
  // Loading still succeeds: losing the log file must not keep the extension from starting.
  ASSERT_EQ(load(), 1);
  EXPECT_FALSE(support::log_file().has_value());
  bool reported = false;
  for (const auto& line : stderr_log()) {
    reported =
        reported || line.starts_with("ログのフォルダ " + narrow(log_folder()) + " を作れない (ログは stderr だけ): ");
  }
  EXPECT_TRUE(reported);
}

TEST_F(LogTest, StderrAndFileLinesHaveTheTimeWithThreeDecimals) {
  ASSERT_EQ(load(), 1);
  const std::regex line(R"(\[reaper_tavrel [0-9]+\.[0-9]{3}\] .*)");
  // Without the emptiness check, a log with no lines would pass the loop unexamined.
  for (const std::string& text : {stderr_text(), read_file(log_path())}) {
    ASSERT_FALSE(split_lines(text).empty());
    // Each physical line needs its own prefix here, so this holds only while loading logs no
    // message with a line break.
    for (const std::string& l : split_lines(text)) EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
}

TEST(LogFile, StartsOverOnlyAboveOneMebibyte) {
  const TempDir dir;
  const std::wstring path = dir / L"ext.log";
  support::set_log_file(path);

  // Exactly at the limit the line is appended, although it takes the file past it: the size that
  // counts is the one before the write.
  write_file(path, std::string(1'048'576, 'x'));
  support::log_line("at the limit");
  std::string text = read_file(path);
  // Filler, plus the prefix up to "] " (its index + 2), plus the 12 characters of "at the limit",
  // plus 1 for a single-character line end.
  EXPECT_EQ(text.size(), 1'048'576u + log_messages(text.substr(1'048'576))[0].size() + 0u +
                             text.substr(1'048'576).find("] ") + 2 + 1);
  EXPECT_EQ(log_messages(text.substr(1'048'576)), std::vector<std::string>{"at the limit"});

  write_file(path, std::string(1'048'577, 'x'));
  support::log_line("over the limit");
  text = read_file(path);
  EXPECT_EQ(log_messages(text), std::vector<std::string>{"over the limit"});
  // The bound shows that the filler is gone, not just followed by the new line.
  EXPECT_LT(text.size(), 100u);
}

TEST(LogFile, MultiLineMessagesStayWhole) {
  const TempDir dir;
  support::set_log_file(dir / L"ext.log");
  support::log_line("first\nsecond");
  EXPECT_EQ(log_messages(read_file(dir / L"ext.log")), std::vector<std::string>{"first\nsecond"});
}

}  // namespace
}  // namespace tavrel::testing
