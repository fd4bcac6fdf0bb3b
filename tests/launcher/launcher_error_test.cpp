// The two error outputs and the launcher's own texts.
#include "launcher/launcher_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/error_texts.h"

namespace launcher {
namespace {

// Compares the text itself, since parsing it would hide the key order and the escapes. Keys are
// alphabetical at both levels, and the line break at the end belongs to the output.
TEST(LauncherError, JsonLineHasFixedKeyOrderAndAsciiEscapes) {
  const LauncherError error{"Could not start \"x\" in C:\\caf\xc3\xa9", "Try \xf0\x9f\x8e\xb5 again."};
  EXPECT_EQ(error_json_line(error), R"({"api_version":1,"error":{"code":"internal","hint":"Try \ud83c\udfb5 again.",)"
                                    R"("message":"Could not start \"x\" in C:\\caf\u00e9"},"ok":false})"
                                    "\n");
}

// Here the UTF-8 bytes stay as they are. The "(internal)" is not part of the error value, which is
// built from a message and a hint alone.
TEST(LauncherError, StderrHasTheTwoLinesUnescaped) {
  const LauncherError error{"Lost track of Tavrel while waiting for it to finish: caf\xc3\xa9",
                            "Run the command again."};
  EXPECT_EQ(error_stderr_lines(error),
            "tavrel: Lost track of Tavrel while waiting for it to finish: caf\xc3\xa9 (internal)\n"
            "tavrel: hint: Run the command again.\n");
}

TEST(LauncherError, TextsFillInTheirValues) {
  // Has the form that os_error_text gives, as the last test shows, so the texts are checked with a
  // realistic value.
  const std::string e = "Access is denied. (os error 5)";
  struct Case {
    LauncherError error;
    std::string message;
    std::string hint;
  };
  // Whole texts are compared, so a change of wording has to be made here too. child_not_found
  // takes only a path because there is no system error to report; child_not_started takes the path
  // first, then the error.
  const std::vector<Case> cases = {
      {own_path_unknown(e),
       "Could not start Tavrel: the location of tavrel-cli.exe could not be determined (" + e + ")",
       "Run tavrel-cli.exe by its full path."},
      {ctrl_c_unwatched(e), "Could not start Tavrel: could not watch Ctrl+C (" + e + ")",
       "Run the command again. If this keeps happening, restart the terminal."},
      {job_not_prepared(e), "Could not start Tavrel: could not prepare to stop it together with tavrel-cli (" + e + ")",
       "Run the command again. If this keeps happening, restart the computer."},
      {child_not_found("C:\\T\\tavrel.exe"),
       "Could not start Tavrel: tavrel.exe was not found next to tavrel-cli.exe (C:\\T\\tavrel.exe)",
       "Keep tavrel-cli.exe in the same folder as tavrel.exe, or reinstall Tavrel."},
      {child_not_started("C:\\T\\tavrel.exe", e), "Could not start Tavrel (C:\\T\\tavrel.exe): " + e,
       "Check that tavrel.exe can run on this computer (for example, that security software does not block it), or "
       "reinstall Tavrel."},
      {lost_track(e), "Lost track of Tavrel while waiting for it to finish: " + e, "Run the command again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_EQ(c.error.hint, c.hint);
  }
  // The warning is a finished line with its own prefix and line break, not an error with a message
  // and a hint.
  EXPECT_EQ(tie_warning(e),
            "tavrel: warning: could not tie tavrel.exe to tavrel-cli.exe (" + e +
                "); if tavrel-cli.exe is stopped or its window is closed before the command finishes, tavrel.exe may "
                "keep running\n");
}

// Windows ends its messages with CR LF, which would split the text before the added number. With
// no message at all the number stands in for it, so 1234 appears twice.
TEST(LauncherError, OsErrorTextDropsTheSystemsLineBreak) {
  EXPECT_EQ(os_error_text("Access is denied.\r\n", 5), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text("", 1234), "Unknown error 1234 (os error 1234)");
}

}  // namespace
}  // namespace launcher
