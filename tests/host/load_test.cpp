// Load and unload of the extension as REAPER drives them.
#include <algorithm>

#include "api/host_api.h"
#include "core/message_window.h"
#include "core/state.h"
#include "extension_fixture.h"

namespace tavrel::testing {
namespace {

HWND find_message_window() { return find_own_message_window(core::kMessageWindowClass); }

std::vector<std::string> names(const std::vector<reaper_sim::RegisterCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

using LoadTest = ExtensionTest;

TEST_F(LoadTest, RefusesAnotherPluginVersion) {
  options_.caller_version = 0x20D;
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(stderr_log(), std::vector<std::string>{"caller_version 0x20d は想定 (0x20e) と違うので読み込まない"});
  EXPECT_TRUE(host().get_func_requests().empty());
  EXPECT_EQ(find_message_window(), nullptr);
  EXPECT_FALSE(file_exists(log_folder())) << "lines before the log folder is known reach only stderr";

  // Unloading a refused load only sets the flag: nothing is unregistered.
  EXPECT_EQ(host().unload(), 0);
  EXPECT_TRUE(host().register_calls().empty());
}

struct IncompleteRecord {
  const char* name;
  bool get_func;
  bool register_fn;
};
void PrintTo(const IncompleteRecord& c, std::ostream* os) { *os << c.name; }

class RefusedRecord : public ExtensionTest, public ::testing::WithParamInterface<IncompleteRecord> {};

TEST_P(RefusedRecord, IsRefusedBeforeAnythingIsCreated) {
  options_.provide_get_func = GetParam().get_func;
  options_.provide_register = GetParam().register_fn;
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(stderr_log(), std::vector<std::string>{"GetFunc / Register が無いので読み込まない"});
  EXPECT_EQ(find_message_window(), nullptr);
  EXPECT_TRUE(host().get_func_requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRecord,
                         ::testing::Values(IncompleteRecord{"WithoutGetFunc", false, true},
                                           IncompleteRecord{"WithoutRegister", true, false},
                                           IncompleteRecord{"WithNeither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, LoadsWithEveryFeatureAndUnloadsInMirror) {
  options_.resource_path = "C:\\Users\\me\\AppData\\Roaming\\REAPER";
  ASSERT_EQ(load(), 1);
  const auto log = file_log();
  EXPECT_TRUE(contains(log, "読み込んだ (版 0.7.4、REAPER 7.78/x64、機能 有効)")) << ::testing::PrintToString(log);
  EXPECT_NE(find_message_window(), nullptr);
  EXPECT_TRUE(api::host_available());
  EXPECT_EQ(api::api_error(), "");
  EXPECT_EQ(core::resource_path(), options_.resource_path);
  EXPECT_EQ(core::reaper_version(), "7.78/x64");
  EXPECT_FALSE(core::test_mode());

  const auto timers = host().active_registrations("timer");
  ASSERT_EQ(timers.size(), 1u);

  EXPECT_EQ(host().unload(), 0);
  EXPECT_TRUE(core::shutting_down());
  EXPECT_EQ(find_message_window(), nullptr);
  EXPECT_TRUE(host().active_registrations("timer").empty());
  // Every registration but the actions is removed with the pointer it was made with, the timer
  // first (the order of the hooks after it is checked with the actions).
  const auto calls = host().register_calls();
  std::vector<reaper_sim::RegisterCall> made, removed;
  for (const auto& call : calls) (call.name.starts_with("-") ? removed : made).push_back(call);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed.front().name, "-timer");
  EXPECT_EQ(removed.front().pointer, timers[0]) << "unregistered with the same callback";
  for (const auto& call : made) {
    if (call.name == "custom_action") continue;
    bool mirrored = false;
    for (const auto& r : removed) mirrored = mirrored || (r.name == "-" + call.name && r.pointer == call.pointer);
    EXPECT_TRUE(mirrored) << call.name;
    EXPECT_TRUE(host().active_registrations(call.name).empty()) << call.name;
  }
}

TEST_F(LoadTest, BindsInOrderAndStopsAtTheFirstMissingFunction) {
  ASSERT_EQ(load(), 1);
  const auto& requests = host().get_func_requests();
  ASSERT_GE(requests.size(), 69u);
  EXPECT_EQ(requests[0], "AddExtensionsMainMenu");
  EXPECT_EQ(requests[1], "PCM_Source_CreateFromFile");
  EXPECT_EQ(requests[57], "kbd_getTextFromCmd");
  EXPECT_EQ(requests[58], "Undo_CanUndo2");
  EXPECT_EQ(requests[67], "UpdateTimeline");
  EXPECT_EQ(requests[68], "Splash_GetWnd");
}

struct MissingCase {
  const char* name;
  std::set<std::string> omit;
  std::string reported;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class TooOldHost : public ExtensionTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(TooOldHost, LoadsWithFeaturesOffAndNamesTheFirstMissingFunction) {
  options_.omit = GetParam().omit;
  ASSERT_EQ(load(), 1);
  const std::string& name = GetParam().reported;
  const auto log = file_log();
  EXPECT_TRUE(contains(stderr_log(), "REAPER の関数 " + name + " が無いので機能を有効にしない"));
  EXPECT_TRUE(contains(log, "読み込んだ (版 0.7.4、REAPER ?、機能 無効)")) << ::testing::PrintToString(log);
  EXPECT_FALSE(api::host_available());
  EXPECT_EQ(api::api_error(), "missing " + name);
  EXPECT_EQ(api::missing_function(), name);
  EXPECT_EQ(api::too_old_message(),
            "this REAPER is too old for the Tavrel extension (missing " + name + "); update REAPER");
  EXPECT_FALSE(core::reaper_version().has_value());
  EXPECT_TRUE(host().active_registrations("timer").empty());
  // Binding stops at the first absent name: nothing after it is looked up.
  const auto& requests = host().get_func_requests();
  EXPECT_EQ(requests.back(), name);
  EXPECT_NE(find_message_window(), nullptr) << "the message window exists in every loaded state";

  // The status action is the only action, and running it shows the status.
  EXPECT_EQ(host().action("TAVREL_SHOW_IN_LIBRARY"), nullptr);
  const reaper_sim::ActionInfo* status = host().action("TAVREL_STATUS");
  ASSERT_NE(status, nullptr);
  host().run_command(status->id, 0);
  ASSERT_EQ(host().message_boxes().size(), 1u);
  EXPECT_EQ(host().message_boxes()[0].text, "Tavrel: requires a newer REAPER");
  EXPECT_EQ(host().unhandled_commands(), std::vector<int>{}) << "the extension's hooks took it";

  host().unload();
  const auto calls = names(host().register_calls());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-timer"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TooOldHost,
                         ::testing::Values(MissingCase{"TakeFxGetOffline", {"TakeFX_GetOffline"}, "TakeFX_GetOffline"},
                                           MissingCase{"LastRequired", {"kbd_getTextFromCmd"}, "kbd_getTextFromCmd"},
                                           MissingCase{"TwoMissing", {"TakeFX_GetOffline", "GetTrack"}, "GetTrack"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OptionalCase {
  const char* name;
  std::set<std::string> omit;
  std::optional<std::string> warned;
};
void PrintTo(const OptionalCase& c, std::ostream* os) { *os << c.name; }

class OptionalMissing : public ExtensionTest, public ::testing::WithParamInterface<OptionalCase> {};

TEST_P(OptionalMissing, KeepsFeaturesAndWarnsOnlyForTheUndoFunctions) {
  options_.omit = GetParam().omit;
  ASSERT_EQ(load(), 1);
  const auto log = file_log();
  EXPECT_TRUE(contains(log, "読み込んだ (版 0.7.4、REAPER 7.78/x64、機能 有効)")) << ::testing::PrintToString(log);
  EXPECT_EQ(host().active_registrations("timer").size(), 1u);
  std::vector<std::string> warnings;
  for (const auto& line : stderr_log()) {
    if (line.find("D&D は置き直さない") != std::string::npos) warnings.push_back(line);
  }
  if (GetParam().warned) {
    EXPECT_EQ(warnings, std::vector<std::string>{"REAPER の関数 " + *GetParam().warned +
                                                 " が無いので、D&D は置き直さない (REAPER 自身の取り込みのまま)"});
  } else {
    EXPECT_TRUE(warnings.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionalMissing,
    ::testing::Values(OptionalCase{"Redo", {"Undo_DoRedo2"}, "Undo_DoRedo2"},
                      OptionalCase{"UndoAndCount", {"GetProjectStateChangeCount", "Undo_DoUndo2"}, "Undo_DoUndo2"},
                      OptionalCase{"StateCount", {"GetProjectStateChangeCount"}, "GetProjectStateChangeCount"},
                      OptionalCase{"PeaksOnly", {"PCM_Source_BuildPeaks"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, NoResourcePathLeavesItAbsent) {
  options_.resource_path.reset();
  ASSERT_EQ(load(), 1);
  EXPECT_FALSE(core::resource_path().has_value());
}

TEST_F(LoadTest, InvalidUtf8FromTheHostIsRepaired) {
  options_.app_version = "7.78\xFF/x64";
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(core::reaper_version(), "7.78\xEF\xBF\xBD/x64");
}

struct TestModeCase {
  const char* name;
  std::optional<std::wstring> value;
  bool on;
};
void PrintTo(const TestModeCase& c, std::ostream* os) { *os << c.name; }

class TestModeVariable : public ExtensionTest, public ::testing::WithParamInterface<TestModeCase> {};

TEST_P(TestModeVariable, OnOnlyForExactlyOne) {
  const ScopedEnv test(L"TAVREL_REAPER_EXT_TEST", GetParam().value);
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(core::test_mode(), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Table, TestModeVariable,
                         ::testing::Values(TestModeCase{"One", L"1", true}, TestModeCase{"OneAndBlank", L"1 ", false},
                                           TestModeCase{"True", L"true", false}, TestModeCase{"Empty", L"", false},
                                           TestModeCase{"Unset", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window class may still be registered for this module (a load after an earlier one
// whose class was not removed): 1410 counts as success and the window is still created.
TEST_F(LoadTest, ClassAlreadyRegisteredStillCreatesTheWindow) {
  WNDCLASSW existing{};
  existing.lpfnWndProc = &DefWindowProcW;
  existing.hInstance = GetModuleHandleW(nullptr);
  existing.lpszClassName = core::kMessageWindowClass;
  ASSERT_NE(RegisterClassW(&existing), 0);
  ASSERT_EQ(load(), 1);
  EXPECT_NE(find_message_window(), nullptr);
  for (const auto& line : stderr_log()) EXPECT_EQ(line.find("メッセージ用ウィンドウを作れない"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::testing
