#include "copy/path_compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrel::copy {
namespace {

using Components = std::vector<std::string>;

TEST(PathCompare, UnicodeLowerCasing) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"Kick.WAV", "kick.wav"},
      {"\xC3\x84rger \xC3\x9F", "\xC3\xA4rger \xC3\x9F"},        // Ä -> ä; ß has no lower form of its own
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ -> i + combining dot above
      {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x83"},  // ΣΟΣ -> σοσ (no final-sigma rule)
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},        // Москва
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},    // ĀāĂ: alternating pairs
      {"\xD4\xB1", "\xD5\xA1"},                                    // Armenian Ա -> ա
      {"\xE2\x84\xAA", "k"},                                       // Kelvin sign -> k
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                    // Deseret 𐐀 -> 𐐨 (outside the BMP)
      {"\xE5\xA3\xB0 \xE9\x9F\xB3", "\xE5\xA3\xB0 \xE9\x9F\xB3"},  // no case: unchanged
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte -> U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

TEST(PathCompare, LexicalResolution) {
  struct Case {
    std::string_view path;
    std::string_view resolved;
  };
  const Case cases[] = {
      {"D:\\Other\\..\\Library", "D:\\Library"},
      {"D:/a/./b//c/", "D:\\a\\b\\c"},
      {"D:\\..\\..\\x", "D:\\x"},  // nothing above the root
      {"D:\\a\\b\\..\\..\\..", "D:\\"},
      {"D:", "D:"},
      {"D:a\\..\\b", "D:b"},
      {"a\\..\\..\\b", "..\\b"},  // a relative path keeps what it cannot resolve
      {"..\\..\\x", "..\\..\\x"},
      {".\\x", "x"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\?\\UNC\\srv\\sh\\x\\.\\y", "\\\\?\\UNC\\srv\\sh\\x\\y"},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a/b"},  // verbatim: a slash is part of the name
      {"", ""},
      // Resolving again gives the same path: an empty share or server keeps its separator,
      // and a name that looks like a drive stays a relative name.
      {"\\\\n\\\\\\M1", "\\\\n\\\\M1"},
      {"\\\\server", "\\\\server\\\\"},
      {"\\\\?\\UNC", "\\\\?\\UNC\\\\\\"},
      {"x\\..\\C:\\a", ".\\C:\\a"},
      {".\\c:x", ".\\c:x"},
  };
  for (const Case& c : cases) EXPECT_EQ(lexical_resolve(c.path), c.resolved) << c.path;
}

TEST(PathCompare, Components) {
  struct Case {
    std::string_view path;
    Components components;
  };
  const Case cases[] = {
      {"D:\\Library\\Kick.wav", {"d:", "\\", "library", "kick.wav"}},
      {"d:/library/", {"d:", "\\", "library"}},
      {"D:Library", {"d:", "library"}},
      {"\\Library", {"\\", "library"}},
      {".\\a\\.\\b\\..", {".", "a", "b", ".."}},
      {"\\\\?\\D:\\Library", {"\\\\?\\d:", "\\", "library"}},
      {"\\\\Server\\Share", {"\\\\server\\share", "\\"}},
      {"//Server/Share/x", {"\\\\server\\share", "\\", "x"}},
      {"\\\\?\\UNC\\Server\\Share\\x", {"\\\\?\\unc\\server\\share", "\\", "x"}},
      {"\\\\.\\PIPE\\x", {"\\\\.\\pipe", "\\", "x"}},
      {"", {}},
      // One spelling per prefix, whatever the separators and letter case as written.
      {"//?/PIPE/x", {"\\\\.\\pipe", "\\", "x"}},
      {"\\\\server", {"\\\\server\\", "\\"}},
      {"\\\\server\\", {"\\\\server\\", "\\"}},
      {"\\\\?\\unc\\Server\\Share\\x", {"\\\\?\\unc\\server\\share", "\\", "x"}},
      {"\\\\?\\UNC", {"\\\\?\\unc\\\\", "\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(comparison_components(c.path), c.components) << c.path;
}

// The library-folder rule on the lexical part; the file system's part is tested on Windows.
TEST(PathCompare, FolderInsideAnother) {
  const Components library = comparison_components(lexical_resolve("D:\\Library"));
  struct Case {
    std::string_view destination;
    bool inside;
  };
  const Case cases[] = {
      {"D:\\Library", true},
      {"d:\\library", true},
      {"D:\\Library\\", true},
      {"D:\\Library\\Sub", true},
      {"D:/LIBRARY/sub/deeper", true},
      {"D:\\Other\\..\\Library", true},
      {"D:\\Library2", false},
      {"D:\\Lib", false},
      {"D:\\", false},
      {"C:\\Library", false},
      {"\\\\?\\D:\\Library", false},  // only equal once both are resolved by the file system
      {"D:\\Library\\..\\Other", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(components_start_with(comparison_components(lexical_resolve(c.destination)), library), c.inside)
        << c.destination;
  }
}

TEST(PathCompare, ParentAndName) {
  struct Case {
    std::string_view path;
    std::optional<ParentAndName> split;
  };
  const Case cases[] = {
      {"C:\\a\\b.wav", ParentAndName{"C:\\a", "b.wav"}},
      {"C:\\b.wav", ParentAndName{"C:\\", "b.wav"}},
      {"C:b.wav", ParentAndName{"C:", "b.wav"}},
      {"b.wav", ParentAndName{"", "b.wav"}},
      {"\\\\?\\C:\\x", ParentAndName{"\\\\?\\C:\\", "x"}},
      {"C:\\", std::nullopt},
      {"\\\\srv\\share", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ParentAndName> got = split_last_name(c.path);
    ASSERT_EQ(got.has_value(), c.split.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->parent, c.split->parent) << c.path;
      EXPECT_EQ(got->name, c.split->name) << c.path;
    }
  }
  EXPECT_EQ(join_path("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(join_path("C:\\", "b"), "C:\\b");
  EXPECT_EQ(join_path("C:", "b"), "C:b");
  EXPECT_EQ(join_path("\\\\?\\C:\\a/", "b"), "\\\\?\\C:\\a/\\b");  // verbatim: "/" is no separator
}

}  // namespace
}  // namespace tavrel::copy
