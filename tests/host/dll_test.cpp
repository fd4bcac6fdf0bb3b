// The shipped DLL itself, loaded by path as REAPER loads it.
#include <cstring>
#include <regex>

#include "core/message_window.h"
#include "extension_fixture.h"

namespace tavrel::testing {
namespace {

std::wstring dll_path() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"reaper_tavrel.dll";
}

using BuildInfoFn = const char* (*)();

BuildInfoFn build_info_of(HMODULE dll) {
  return reinterpret_cast<BuildInfoFn>(reinterpret_cast<void*>(GetProcAddress(dll, "reaper_tavrel_build_info")));
}

using DllTest = ExtensionTest;

TEST_F(DllTest, BuildInfoIsOneStaticTextBeforeAndAfterLoad) {
  const HMODULE dll = LoadLibraryW(dll_path().c_str());
  ASSERT_NE(dll, nullptr);
  const BuildInfoFn build_info = build_info_of(dll);
  ASSERT_NE(build_info, nullptr);
  const char* before = build_info();
  EXPECT_TRUE(std::regex_match(before, std::regex(R"(REAPER_TAVREL_BUILD v0\.7\.4 [a-z_]+=[a-z_]+)"))) << before;

  reaper_sim::Host host(options_);
  ASSERT_EQ(host.load_library(dll_path()), 1);
  EXPECT_EQ(build_info(), before);
  host.unload();
  EXPECT_EQ(build_info(), before);
  host.free_library();
  FreeLibrary(dll);
}

// Loading, unloading and loading again in one process, as REAPER does when the library is
// freed and loaded anew: the second load finds a clean slate and creates its window again.
TEST_F(DllTest, LoadsAgainAfterBeingFreed) {
  reaper_sim::Host host(options_);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(host.load_library(dll_path()), 1) << "round " << round;
    EXPECT_NE(find_own_message_window(core::kMessageWindowClass), nullptr);
    EXPECT_EQ(host.active_registrations("timer").size(), 1u);
    host.pump_for(std::chrono::milliseconds(100));  // timer ticks into the DLL
    EXPECT_EQ(host.unload(), 0);
    EXPECT_TRUE(host.active_registrations("timer").empty());
    host.free_library();
    EXPECT_EQ(find_own_message_window(core::kMessageWindowClass), nullptr);
  }
}

}  // namespace
}  // namespace tavrel::testing
