// Faults end to end: a media folder that cannot be made, and the launcher or Tavrel killed
// while an action waits for them.
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <thread>

#include "../host/launcher_install.h"
#include "send_fixture.h"
#include "support/handles.h"
#include "support/os_error.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Has no SetUp, unlike the drop tests, because the test must put a file in the way before it calls
// start() with its own media folder.
class Faults : public SendFixture {};

TEST_F(Faults, AMediaFolderThatCannotBeMadeFailsEveryItemAndCreatesNothing) {
  // A file stands where the media folder's parent should be.
  const std::wstring blocker = files_ / L"blocker";
  write_file(blocker, "not a folder");
  // The media folder would lie below a regular file, so Windows cannot create it, and every copy
  // into it fails for the same reason.
  start({}, blocker + L"\\media");

  const std::string kick = sound(L"kick.wav", 0.1);
  const std::string snare = sound(L"snare.wav", 0.1);
  prep({{"clear", true}, {"undo_point", "before"}});
  const std::string reason = "copy failed (" + narrow(media_) + "): " + support::os_error(ERROR_ALREADY_EXISTS);
  // The request as a whole still answers ok: failures are reported per item, in request order,
  // with nothing placed.
  EXPECT_EQ(ask(send_request({{"items", {{{"path", kick}}, {{"path", snare}}}}})),
            json({{"failed", {{{"path", kick}, {"reason", reason}}, {{"path", snare}, {"reason", reason}}}},
                  {"ok", true},
                  {"placed", 0},
                  {"warnings", json::array()}}));
  const json s = state();
  EXPECT_TRUE(s["items"].empty());
  EXPECT_EQ(s["undo_next"], "before") << "no undo step";
  EXPECT_EQ(read_file(blocker), "not a folder");
  // The complete listing is compared, so a half-made folder or a leftover temporary file would
  // fail the test too.
  EXPECT_EQ(files_in(files_.path()), (std::vector<std::wstring>{L"Library", L"blocker"}));
  EXPECT_EQ(files_in(library_), (std::vector<std::wstring>{L"kick.wav", L"snare.wav"}));

  const Summary summary = stop();
  EXPECT_EQ(summary.live_sources, 0) << summary.out;
  EXPECT_FALSE(summary.faults) << summary.out;
}

// Looks the process up in a snapshot of the running ones and returns 0 if it is not there. Windows
// keeps the parent's id as it was at creation and may reuse it later, so the answer is useful only
// while the parent is still running.
DWORD parent_of(DWORD pid) {
  const support::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return 0;
}

// "Show in library" waits for tavrel-cli.exe, which waits for tavrel.exe; one of the two is
// killed. The action ends with the exit code the killed process left, and neither outlives it.
TEST(LauncherFaults, AKilledLauncherOrTavrelEndsTheActionWithItsExitCode) {
  const LauncherInstall install;
  const TempDir files;
  const std::wstring kick = files / L"kick.wav";
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(kick), 0.5, 8000).has_value());
  // The script makes the launched tavrel.exe record its call and then sleep, so it stays alive
  // until the test kills something.
  SimProcess sim(
      {.test_mode = true, .env = {{L"TAVREL_SIM_SCRIPT", widen("record " + install.calls_path() + "\nsleep 600000")}}});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  const auto ask = [&](json request) {
    request["v"] = 1;
    return json::parse(tavrel_sim::exchange(narrow(sim.pipe()), request.dump() + "\n").answer);
  };
  ASSERT_EQ(ask({{"op", "hello"}, {"tavrel_cli", install.launcher()}})["ok"], true);
  ASSERT_EQ(ask({{"op", "test_prep"}, {"clear", true}})["ok"], true);
  ASSERT_EQ(ask({{"op", "test_insert"}, {"items", {{{"file", narrow(kick)}, {"track", 0}}}}})["result"],
            json({{"inserted", 1}}));
  // The action works on the selected item, so its sound file is the path expected in the recorded
  // call.
  ASSERT_EQ(ask({{"op", "test_select"}, {"items", {0}}})["result"], json({{"selected", 1}}));

  struct Case {
    const char* what;
    bool kill_launcher;
    DWORD code;
  };
  // When tavrel.exe is killed, the launcher has to pass code 1 on; when the launcher is killed,
  // code 9 is its own. Two different codes show which process the message came from.
  const Case cases[] = {{"tavrel.exe killed", false, 1}, {"tavrel-cli.exe killed", true, 9}};
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ask({{"op", "test_command"}, {"name", "_TAVREL_SHOW_IN_LIBRARY"}})["ok"], true);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The command answers before tavrel.exe has started, so the test waits up to 30 s for a new
    // record. The count from the previous round tells a new call from an old one.
    while (install.calls().size() == calls && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(install.calls().size(), ++calls);
    const json call = install.calls().back();
    EXPECT_EQ(call["args"], json({"show", "sound", narrow(kick)}));
    const auto tavrel_pid = call["pid"].get<DWORD>();
    // Both handles are opened before the kill: they stay valid after the processes end, so the
    // waits below cannot hit another process that was given the same id.
    const support::UniqueHandle tavrel(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, tavrel_pid));
    const support::UniqueHandle launcher(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, parent_of(tavrel_pid)));
    ASSERT_TRUE(tavrel && launcher);

    ASSERT_TRUE(TerminateProcess(c.kill_launcher ? launcher.get() : tavrel.get(), c.code));
    // Both processes are waited for in both cases, whichever was killed, since neither may be left
    // running.
    EXPECT_EQ(WaitForSingleObject(launcher.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(tavrel.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "tavrel.exe ends with its launcher";
    EXPECT_TRUE(
        sim.wait_log("message: Tavrel could not accept the request (exit code " + std::to_string(c.code) + ")."));
  }

  // The project is untouched and REAPER took no harm.
  EXPECT_EQ(ask({{"op", "test_state"}})["result"]["items"].size(), 1u);
  EXPECT_EQ(sim.stop(), 0u);
  // Read after stop(), so that faults reported during shutdown are included.
  EXPECT_EQ(sim.stdout_text().find("reaper-sim: fault:"), std::string::npos) << sim.stdout_text();
}

}  // namespace
}  // namespace tavrel::testing
