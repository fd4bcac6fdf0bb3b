// The launcher setting: the remembered path, the settings file and the not-set-up message.
#include "library/launcher_setting.h"

#include <string>

#include "extension_fixture.h"
#include "support/os_error.h"

namespace tavrel::testing {
namespace {

constexpr std::string_view kLauncher = R"(C:\Tavrel\tavrel-cli.exe)";

class LauncherSettingTest : public ExtensionTest {
 protected:
  // A resource folder with a non-ASCII name, so that the path crosses widen/narrow.
  std::wstring resource() const { return *temp_ / L"REAPER-Jos\u00e9"; }
  std::wstring user_plugins() const { return resource() + L"\\UserPlugins"; }
  std::wstring settings() const { return user_plugins() + L"\\reaper_tavrel.json"; }
  std::wstring temporary() const { return settings() + L".tmp"; }

  void load_with_resource_folder(bool with_user_plugins = true) {
    ASSERT_TRUE(CreateDirectoryW(resource().c_str(), nullptr));
    if (with_user_plugins) {
      ASSERT_TRUE(CreateDirectoryW(user_plugins().c_str(), nullptr));
    }
    options_.resource_path = narrow(resource());
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(library::settings_path(), narrow(settings()));
  }

  // The one message box find_launcher showed, checked against the log line before it.
  void expect_not_set_up(const std::string& reason) {
    const std::string text = "Tavrel is not set up yet.\n" + reason +
                             "\nOpen Tavrel > Settings > DAW and install the REAPER extension again.";
    ASSERT_EQ(host().message_boxes().size(), 1u);
    const reaper_sim::MessageBoxCall& box = host().message_boxes()[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.title, "Tavrel");
    EXPECT_EQ(box.type, 0);
    EXPECT_TRUE(contains(file_log(), "message: " + text)) << ::testing::PrintToString(file_log());
  }

  // What the "hello" operation does with a reported path.
  static void hello(const std::string& path) {
    if (library::remember_launcher_path(path)) library::write_launcher_setting(path);
  }
};

TEST_F(LauncherSettingTest, ABareFileNameIsNotAStoredLauncher) {
  ASSERT_NO_FATAL_FAILURE(load_with_resource_folder());
  write_file(settings(), R"({"tavrel_cli":"tavrel-cli.exe"})");
  EXPECT_EQ(library::find_launcher(), std::nullopt);
  expect_not_set_up(narrow(settings()) + " does not contain the Tavrel path.");
}

TEST_F(LauncherSettingTest, AMissingSettingsFileIsExplainedWithTheSystemsText) {
  ASSERT_NO_FATAL_FAILURE(load_with_resource_folder());
  EXPECT_EQ(library::find_launcher(), std::nullopt);
  const std::string not_found = support::os_error(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(not_found.ends_with("(os error 2)")) << not_found;
  expect_not_set_up(narrow(settings()) + " could not be read (" + not_found + ").");
}

TEST_F(LauncherSettingTest, AnUnknownResourceFolderIsExplainedAndNothingIsWritten) {
  ASSERT_EQ(load(), 1);  // the stand-in gives no resource path
  EXPECT_EQ(library::settings_path(), std::nullopt);
  EXPECT_EQ(library::find_launcher(), std::nullopt);
  expect_not_set_up("The REAPER resource folder is unknown.");

  const auto log_before = file_log();
  hello(std::string(kLauncher));
  EXPECT_EQ(file_log(), log_before) << "no file to write, nothing to report";
  EXPECT_EQ(library::find_launcher(), std::string(kLauncher));
}

TEST_F(LauncherSettingTest, TheSettingsFileServesUntilTavrelSaysHello) {
  ASSERT_NO_FATAL_FAILURE(load_with_resource_folder());
  write_file(settings(), R"({"other":true,"tavrel_cli":"D:\\Apps\\tavrel-cli.exe"})");
  EXPECT_EQ(library::find_launcher(), R"(D:\Apps\tavrel-cli.exe)");

  // A remembered path wins over the file, whatever the file says.
  EXPECT_TRUE(library::remember_launcher_path(std::string(kLauncher)));
  EXPECT_EQ(library::find_launcher(), std::string(kLauncher));
  EXPECT_TRUE(host().message_boxes().empty());
}

TEST_F(LauncherSettingTest, HelloStoresOnlyTheLauncherAndRewritesOnlyOnAChange) {
  ASSERT_NO_FATAL_FAILURE(load_with_resource_folder());
  write_file(settings(), R"({"other":1,"tavrel_cli":"D:\\Old\\tavrel-cli.exe"})");

  hello(std::string(kLauncher));
  EXPECT_EQ(read_file(settings()), R"({"tavrel_cli":"C:\\Tavrel\\tavrel-cli.exe"})");
  EXPECT_FALSE(file_exists(temporary()));

  // From here the file carries a marker that any rewrite would drop.
  const std::string marked = R"({"marker":1,"tavrel_cli":"C:\\Tavrel\\tavrel-cli.exe"})";
  write_file(settings(), marked);

  hello(std::string(kLauncher));  // the same path again: remembered, nothing to write
  // Even asked directly, the writer leaves a file that holds the same path (as a path).
  library::write_launcher_setting(R"(C:/Tavrel//tavrel-cli.exe)");
  EXPECT_EQ(read_file(settings()), marked);

  hello(R"(C:\Tavrel 2\tavrel-cli.exe)");
  EXPECT_EQ(read_file(settings()), R"({"tavrel_cli":"C:\\Tavrel 2\\tavrel-cli.exe"})");
  EXPECT_EQ(library::find_launcher(), R"(C:\Tavrel 2\tavrel-cli.exe)");
}

TEST_F(LauncherSettingTest, RemembersAChangeOnlyWhenThePathDiffers) {
  EXPECT_EQ(library::remembered_launcher_path(), std::nullopt);
  struct Step {
    std::string path;
    bool changed;
  };
  const Step steps[] = {
      {R"(C:\Tavrel\tavrel-cli.exe)", true},    // nothing remembered before
      {R"(C:/Tavrel//tavrel-cli.exe)", false},  // separator style and doubling do not matter
      {R"(C:\Tavrel\tavrel-cli.exe\)", false},  // nor a final separator
      {R"(c:\Tavrel\tavrel-cli.exe)", true},    // letter case does, the drive letter's too
      {R"(c:\tavrel\tavrel-cli.exe)", true},   {R"(\\server\share\tavrel-cli.exe)", true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(library::remember_launcher_path(step.path), step.changed) << step.path;
    EXPECT_EQ(library::remembered_launcher_path(), step.path) << "the latest spelling is kept";
  }
}

TEST_F(LauncherSettingTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
  ASSERT_NO_FATAL_FAILURE(load_with_resource_folder(/*with_user_plugins=*/false));
  const std::string prefix = "設定ファイル " + narrow(settings()) + " を書けない: ";

  // No UserPlugins folder: it is not created for us.
  library::write_launcher_setting(std::string(kLauncher));
  EXPECT_TRUE(contains(file_log(), prefix + support::os_error(ERROR_PATH_NOT_FOUND)))
      << ::testing::PrintToString(file_log());
  EXPECT_FALSE(file_exists(user_plugins()));

  // The temporary file is written but cannot replace what stands in the way (a folder).
  ASSERT_TRUE(CreateDirectoryW(user_plugins().c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(settings().c_str(), nullptr));
  library::write_launcher_setting(std::string(kLauncher));
  const auto log = file_log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with(prefix) && log.back().find("(os error ") != std::string::npos) << log.back();
  EXPECT_FALSE(file_exists(temporary()));
  EXPECT_TRUE(GetFileAttributesW(settings().c_str()) & FILE_ATTRIBUTE_DIRECTORY) << "left as it was";

  // Once the way is clear, the next write creates the file.
  ASSERT_TRUE(RemoveDirectoryW(settings().c_str()));
  library::write_launcher_setting(std::string(kLauncher));
  EXPECT_EQ(read_file(settings()), R"({"tavrel_cli":"C:\\Tavrel\\tavrel-cli.exe"})");
  EXPECT_FALSE(file_exists(temporary()));
}

}  // namespace
}  // namespace tavrel::testing
