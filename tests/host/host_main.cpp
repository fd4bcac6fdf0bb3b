// The host tests' main. The extension keeps process-wide state that is never reset (as in
// REAPER), so each test needs a process of its own. ctest runs every test alone already; run
// by hand with several tests selected, this program starts itself once per test and reports
// each result, instead of running them in one process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/command_line.h"

namespace {

// gtest's filter syntax: positive patterns, then optionally '-' and negative ones, each list
// separated by ':'; '*' and '?' are wildcards.
bool glob(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') return glob(pattern + 1, text) || (*text != '\0' && glob(pattern, text + 1));
  if (*text == '\0') return false;
  return (*pattern == '?' || *pattern == *text) && glob(pattern + 1, text + 1);
}

bool any_matches(const std::string& patterns, const std::string& name) {
  std::size_t start = 0;
  while (start <= patterns.size()) {
    const std::size_t end = std::min(patterns.find(':', start), patterns.size());
    if (glob(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

bool selected(const std::string& filter, const std::string& name) {
  const std::size_t dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  return any_matches(positive.empty() ? "*" : positive, name) && !(negative.size() && any_matches(negative, name));
}

int run_each_in_its_own_process(const std::vector<std::string>& names) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    std::wstring command =
        launcher::quote_argument(self) + L" --gtest_filter=" + std::wstring(name.begin(), name.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    DWORD code = 1;
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      WaitForSingleObject(info.hProcess, INFINITE);
      GetExitCodeProcess(info.hProcess, &code);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    if (code != 0) failed.push_back(name);
  }
  std::printf("\n%zu tests, each in a process of its own: %zu passed, %zu failed\n", names.size(),
              names.size() - failed.size(), failed.size());
  for (const std::string& name : failed) std::printf("FAILED: %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const std::string filter = GTEST_FLAG_GET(filter);
  std::vector<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
      if (selected(filter, name)) names.push_back(name);
    }
  }
  if (names.size() <= 1) return RUN_ALL_TESTS();
  return run_each_in_its_own_process(names);
}
