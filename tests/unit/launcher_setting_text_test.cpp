#include "library/launcher_setting_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrel::library {
namespace {

TEST(LauncherSettingText, ReadsTheStoredPath) {
  struct Case {
    std::string_view text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {R"({"tavrel_cli":"C:\\Tavrel\\tavrel-cli.exe"})", "C:\\Tavrel\\tavrel-cli.exe"},
      // Other members are ignored; layout and a byte order mark (Notepad) do not matter.
      {"{\n  \"other\": [1, 2],\n  \"tavrel_cli\": \"D:/Apps/tavrel-cli.exe\"\n}\n", "D:/Apps/tavrel-cli.exe"},
      {"\xEF\xBB\xBF{\"tavrel_cli\":\"C:\\\\t.exe\"}", "C:\\t.exe"},
      // Given back as stored: no normalisation.
      {R"({"tavrel_cli":"c:/Tavrel//./tavrel-cli.exe"})", "c:/Tavrel//./tavrel-cli.exe"},
      {R"({"tavrel_cli":"\\\\server\\share\\tavrel-cli.exe"})", "\\\\server\\share\\tavrel-cli.exe"},
      {R"({"tavrel_cli":"\\\\?\\C:\\Tavrel\\tavrel-cli.exe"})", "\\\\?\\C:\\Tavrel\\tavrel-cli.exe"},
      {R"({"tavrel_cli":"C:\\Jos\u00e9\\tavrel-cli.exe"})", "C:\\Jos\xC3\xA9\\tavrel-cli.exe"},
      // Not absolute.
      {R"({"tavrel_cli":"tavrel-cli.exe"})", std::nullopt},
      {R"({"tavrel_cli":"C:tavrel-cli.exe"})", std::nullopt},
      {R"({"tavrel_cli":"\\Tavrel\\tavrel-cli.exe"})", std::nullopt},
      {R"({"tavrel_cli":""})", std::nullopt},
      // Not a string, or no such member.
      {R"({"tavrel_cli":42})", std::nullopt},
      {R"({"tavrel_cli":null})", std::nullopt},
      {R"({"tavrel_cli":["C:\\t.exe"]})", std::nullopt},
      {R"({"Tavrel_cli":"C:\\t.exe"})", std::nullopt},
      {R"({})", std::nullopt},
      // Not an object.
      {R"(["C:\\t.exe"])", std::nullopt},
      {R"("C:\\t.exe")", std::nullopt},
      {"null", std::nullopt},
      // Not JSON.
      {"", std::nullopt},
      {R"({"tavrel_cli":"C:\\t.exe")", std::nullopt},
      {R"({"tavrel_cli":"C:\\t.exe"} trailing)", std::nullopt},
      {"{\"tavrel_cli\":\"C:\\\\\xFF.exe\"}", std::nullopt},  // invalid UTF-8
      {"tavrel_cli=C:\\t.exe", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_launcher_setting(c.text), c.path) << c.text;
}

TEST(LauncherSettingText, WritesCompactJsonWithTheOneMember) {
  EXPECT_EQ(launcher_setting_text("C:\\Tavrel\\tavrel-cli.exe"), R"({"tavrel_cli":"C:\\Tavrel\\tavrel-cli.exe"})");
  // UTF-8 stays as it is; quotes and control characters are escaped as JSON requires.
  EXPECT_EQ(launcher_setting_text("C:\\Jos\xC3\xA9\\a\"b\tc.exe"),
            "{\"tavrel_cli\":\"C:\\\\Jos\xC3\xA9\\\\a\\\"b\\tc.exe\"}");
}

TEST(LauncherSettingText, WhatIsWrittenReadsBack) {
  for (const std::string path : {"C:\\Tavrel\\tavrel-cli.exe", "\\\\server\\share\\t.exe", "\\\\?\\UNC\\s\\sh\\t.exe",
                                 "C:\\Program Files\\Tavrel\\tavrel-cli.exe", "C:\\\xE3\x83\x86\\t \"x\".exe"}) {
    EXPECT_EQ(read_launcher_setting(launcher_setting_text(path)), path) << path;
  }
}

}  // namespace
}  // namespace tavrel::library
