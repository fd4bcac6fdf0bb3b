// The child is tied to the launcher through a kill-on-close job; what the child starts is not.
#include <gtest/gtest.h>

#include <cstdint>

#include "launcher_process.h"

namespace launcher_test {
namespace {

TEST(Job, EndingTheLauncherEndsTavrelButNotWhatItStarted) {
  const Installation installation;
  Process launcher(installation.launcher(),
                   {.arguments = {L"show", L"sound", L"C:\\x.wav"},
                    .environment = {{L"TAVREL_SIM_SCRIPT", L"spawn sleep 60000\nreport\nsleep 60000"}}});
  const std::optional<nlohmann::json> report = launcher.wait_for_json_line();
  ASSERT_TRUE(report.has_value());
  const Handle child(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, report->at("pid").get<DWORD>()));
  ASSERT_EQ(report->at("spawned").size(), 1u);
  const Handle grandchild(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, report->at("spawned")[0].get<DWORD>()));
  ASSERT_TRUE(child && grandchild);
  ASSERT_EQ(WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The launcher ends without a chance to clean up, as when its console window is closed.
  ASSERT_TRUE(TerminateProcess(launcher.handle(), 1));
  EXPECT_EQ(WaitForSingleObject(child.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "tavrel.exe outlived the launcher";
  EXPECT_EQ(WaitForSingleObject(grandchild.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "what tavrel.exe started ended with it";
  TerminateProcess(grandchild.get(), 1);
  EXPECT_EQ(launcher.err(), "") << "the child was not tied to the job";
}

// tavrel.exe gets the three standard handles and nothing else the launcher could inherit.
TEST(Job, OnlyTheStandardHandlesReachTavrel) {
  const Installation installation;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const Handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));  // the launcher inherits it from us
  ASSERT_TRUE(event);
  const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get()));
  Process launcher(installation.launcher(),
                   {.arguments = {L"help"}, .environment = {{L"TAVREL_SIM_SCRIPT", L"handle " + value}}});
  ASSERT_EQ(launcher.wait(), 0u);
  const std::optional<nlohmann::json> line = last_json_line(launcher.out());
  ASSERT_TRUE(line.has_value()) << launcher.out() << launcher.err();
  EXPECT_EQ(line->at("open"), false) << "an inheritable handle of the launcher's caller reached tavrel.exe";
}

}  // namespace
}  // namespace launcher_test
