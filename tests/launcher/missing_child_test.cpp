// When tavrel.exe is not beside it, the launcher reports it on both outputs and exits 5.
#include <gtest/gtest.h>

#include "launcher_process.h"

namespace launcher_test {
namespace {

// Starts copies of the launcher whose tavrel.exe is absent, is a folder or cannot be run, and
// checks the JSON line on standard output and the human lines on standard error. Each Installation
// must outlive its run, because the launcher copy sits in that object's temporary folder. The
// first test compares whole outputs, so json_escaped_ascii_path has to spell the path as the
// launcher does; it only doubles backslashes and narrows each character, so it fits ASCII paths
// alone.
std::string json_escaped_ascii_path(std::wstring_view path) {
  std::string out;
  for (const wchar_t c : path) {
    if (c == L'\\')
      out += "\\\\";
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

TEST(MissingChild, BothOutputsNameTheMissingProgramAndExitIs5) {
  // Both setups must give the same "not found" text; a start failure with a system error, as in
  // the last test, would not match.
  for (const Installation::Child setup : {Installation::Child::missing, Installation::Child::folder}) {
    const Installation installation(setup);
    const Result result = run(installation.launcher(), {.arguments = {L"show", L"sound", L"C:\\x.wav"}});
    EXPECT_EQ(result.exit_code, 5u);
    const std::string path = utf8(installation.child());
    // Compared byte for byte, so key order and the final line feed count. The last piece needs the
    // x delimiter because its text contains a parenthesis followed by a quote, which would end a
    // plain raw string.
    const std::string expected_out =
        R"({"api_version":1,"error":{"code":"internal","hint":"Keep tavrel-cli.exe in the same folder as )"
        R"(tavrel.exe, or reinstall Tavrel.","message":"Could not start Tavrel: tavrel.exe was not found )"
        R"(next to tavrel-cli.exe ()" +
        json_escaped_ascii_path(installation.child()) + R"x()"},"ok":false})x" + "\n";
    EXPECT_EQ(result.out, expected_out);
    EXPECT_EQ(result.err, "tavrel: Could not start Tavrel: tavrel.exe was not found next to tavrel-cli.exe (" + path +
                              ") (internal)\n"
                              "tavrel: hint: Keep tavrel-cli.exe in the same folder as tavrel.exe, or reinstall "
                              "Tavrel.\n");
  }
}

// The JSON line stays ASCII: é as \u00e9, a character above U+FFFF as a surrogate pair. The
// human lines on a pipe carry the path as UTF-8.
TEST(MissingChild, NonAsciiPathIsEscapedOnStdoutAndUtf8OnStderr) {
  const Installation installation(Installation::Child::missing, L"Sons \u00e9t\u00e9 \U0001F3B5");
  const Result result = run(installation.launcher(), {});
  EXPECT_EQ(result.exit_code, 5u);
  EXPECT_NE(result.out.find(R"(\\Sons \u00e9t\u00e9 \ud83c\udfb5\\tavrel.exe)"), std::string::npos) << result.out;
  // Without the cast, a signed char of 0x80 or more would be negative and pass.
  for (const char byte : result.out) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << result.out;
  const std::optional<nlohmann::json> line = last_json_line(result.out);
  ASSERT_TRUE(line.has_value());
  // Parsing undoes the escapes, so the message must hold the exact UTF-8 path again.
  EXPECT_NE(line->at("error").at("message").get<std::string>().find(utf8(installation.child())), std::string::npos);
  EXPECT_NE(result.err.find("Sons \xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5\\tavrel.exe) (internal)\n"), std::string::npos)
      << result.err;
}

// A tavrel.exe that exists but cannot run is a start failure with the system's reason.
TEST(MissingChild, UnrunnableChildIsReportedWithTheSystemError) {
  const Installation installation(Installation::Child::missing);
  // Fills the empty place of tavrel.exe with plain text, so the file is found and only starting it
  // fails.
  tavrel::testing::write_file(installation.child(), "not a program");
  const Result result = run(installation.launcher(), {});
  EXPECT_EQ(result.exit_code, 5u);
  const std::optional<nlohmann::json> line = last_json_line(result.out);
  ASSERT_TRUE(line.has_value()) << result.out;
  const std::string message = line->at("error").at("message").get<std::string>();
  EXPECT_TRUE(message.starts_with("Could not start Tavrel (" + utf8(installation.child()) + "): ")) << message;
  EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
  EXPECT_EQ(line->at("error").at("hint").get<std::string>(),
            "Check that tavrel.exe can run on this computer (for example, that security software does not block "
            "it), or reinstall Tavrel.");
}

}  // namespace
}  // namespace launcher_test
