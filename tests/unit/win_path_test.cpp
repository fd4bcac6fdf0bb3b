#include "support/win_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel::support {
namespace {

TEST(WinPath, AbsolutePaths) {
  struct Case {
    std::string_view path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\Tavrel\\tavrel-cli.exe", true},
      {"c:/Tavrel/tavrel-cli.exe", true},
      {"Z:\\", true},
      {"\\\\server\\share\\tavrel-cli.exe", true},
      {"//server/share", true},
      {"\\\\?\\C:\\Tavrel\\tavrel-cli.exe", true},
      {"\\\\?\\UNC\\server\\share\\x.exe", true},
      {"\\\\.\\pipe\\tavrel", true},
      {"\\\\", true},  // two separators begin a prefix, even an empty one
      {"C:", false},
      {"C:foo", false},
      {"C:foo\\bar", false},
      {"\\foo", false},
      {"/foo", false},
      {"foo", false},
      {"tavrel-cli.exe", false},
      {".\\tavrel-cli.exe", false},
      {"", false},
      {"1:\\x", false},  // not a drive letter
      {"é:\\x", false},  // nor is a non-ASCII letter
      {":\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_absolute_windows_path(c.path), c.absolute) << c.path;
}

TEST(WinPath, SplitsPrefixRootAndComponents) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view path;
    WindowsPath parts;
  };
  const Case cases[] = {
      {"C:\\a\\b", {PathPrefix::Disk, "C:", true, V{"a", "b"}}},
      {"c:a/./b//", {PathPrefix::Disk, "c:", false, V{"a", "b"}}},
      {"C:", {PathPrefix::Disk, "C:", false, V{}}},
      {"C:\\..\\a", {PathPrefix::Disk, "C:", true, V{"..", "a"}}},
      {"\\\\server\\share\\dir\\f.exe", {PathPrefix::Unc, "\\\\server\\share", true, V{"dir", "f.exe"}}},
      {"//Server/Share/", {PathPrefix::Unc, "\\\\Server\\Share", true, V{}}},
      {"\\\\server", {PathPrefix::Unc, "\\\\server\\", true, V{}}},
      {"\\\\.\\pipe\\tavrel-reaper", {PathPrefix::Device, "\\\\.\\pipe", true, V{"tavrel-reaper"}}},
      {"//./COM1", {PathPrefix::Device, "\\\\.\\COM1", true, V{}}},
      {"//?/C:/a", {PathPrefix::Device, "\\\\.\\C:", true, V{"a"}}},
      {"\\\\?\\c:\\a\\.\\b/c", {PathPrefix::VerbatimDisk, "\\\\?\\c:", true, V{"a", ".", "b/c"}}},
      {"\\\\?\\UNC\\server\\share\\a", {PathPrefix::VerbatimUnc, "\\\\?\\UNC\\server\\share", true, V{"a"}}},
      {"\\\\?\\Volume{1234}\\a\\\\b", {PathPrefix::Verbatim, "\\\\?\\Volume{1234}", true, V{"a", "b"}}},
      {"\\a\\b", {PathPrefix::None, "", true, V{"a", "b"}}},
      {"a\\..\\b", {PathPrefix::None, "", false, V{"a", "..", "b"}}},
      {".", {PathPrefix::None, "", false, V{}}},
      {"", {PathPrefix::None, "", false, V{}}},
  };
  for (const Case& c : cases) {
    const WindowsPath got = split_windows_path(c.path);
    EXPECT_EQ(got.kind, c.parts.kind) << c.path;
    EXPECT_EQ(got.prefix, c.parts.prefix) << c.path;
    EXPECT_EQ(got.has_root, c.parts.has_root) << c.path;
    EXPECT_EQ(got.components, c.parts.components) << c.path;
  }
}

TEST(WinPath, ComparesComponentByComponent) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      // Separator style, doubled and trailing separators and "." do not matter.
      {"C:\\a\\b", "C:/a//b", true},
      {"C:\\a\\b", "C:\\a\\b\\", true},
      {"C:\\a\\.\\b", "C:\\a\\b", true},
      {"\\\\server\\share\\x", "//server/share//x/", true},
      {"\\\\server\\share", "\\\\server\\share\\", true},
      {"\\\\.\\pipe\\x", "//./pipe/x", true},
      {"\\\\?\\UNC\\srv\\sh\\x", "\\\\?\\UNC\\srv\\sh\\\\x\\", true},
      // Letter case does, in names and in the drive letter.
      {"C:\\a\\b", "C:\\A\\b", false},
      {"C:\\Tavrel\\tavrel-cli.exe", "c:\\Tavrel\\tavrel-cli.exe", false},
      {"\\\\server\\share\\x", "\\\\SERVER\\share\\x", false},
      // The root, the prefix and the number of components do.
      {"C:\\a", "C:a", false},
      {"C:\\a", "\\a", false},
      {"C:\\a", "D:\\a", false},
      {"C:\\a\\b", "C:\\a", false},
      {"\\\\server\\share\\x", "\\\\server\\other\\x", false},
      // No resolution: ".." and the verbatim form are kept as written.
      {"C:\\a\\..\\b", "C:\\b", false},
      {"\\\\?\\C:\\a", "C:\\a", false},
      {"\\\\?\\C:\\a", "\\\\.\\C:\\a", false},
      {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x", false},
      {"\\\\?\\unc\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x", true},  // UNC in any case
      // In a verbatim path "/" is part of a name and "." is a name.
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\C:\\a\\.", "\\\\?\\C:\\a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(FileNameOf, TextAfterTheLastSlashOrBackslash) {
  EXPECT_EQ(file_name_of("C:\\Lib\\kick.wav"), "kick.wav");
  EXPECT_EQ(file_name_of("C:/Lib/kick.wav"), "kick.wav");
  EXPECT_EQ(file_name_of("C:\\a/b\\c.d.wav"), "c.d.wav");
  EXPECT_EQ(file_name_of("\\\\server\\share\\x.flac"), "x.flac");
  EXPECT_EQ(file_name_of("kick.wav"), "kick.wav");
  EXPECT_EQ(file_name_of("C:kick.wav"), "C:kick.wav");
  EXPECT_EQ(file_name_of("C:\\Lib\\"), "");
  EXPECT_EQ(file_name_of(""), "");
}

// A text per sound names its folder; a long folder only by its ends, cut between characters.
TEST(PathInText, KeepsUpTo260CharactersAndOtherwiseBothEnds) {
  const std::string short_path = "C:\\" + std::string(257, 'a');
  EXPECT_EQ(path_in_text(short_path), short_path);
  std::string rain;  // 261 characters of four bytes each
  for (int i = 0; i < 261; ++i) rain += "\xF0\x9F\x8C\xA7";
  const std::string cut = path_in_text("C:\\" + rain + "\\end");
  std::string head = "C:\\";
  for (int i = 0; i < 127; ++i) head += "\xF0\x9F\x8C\xA7";
  std::string tail;
  for (int i = 0; i < 126; ++i) tail += "\xF0\x9F\x8C\xA7";
  EXPECT_EQ(cut, head + "\u2026" + tail + "\\end");
  const std::string long_ascii(32'000, 'x');
  EXPECT_EQ(path_in_text(long_ascii), std::string(130, 'x') + "\u2026" + std::string(130, 'x'));
  EXPECT_EQ(path_in_text(""), "");
}

}  // namespace
}  // namespace tavrel::support
