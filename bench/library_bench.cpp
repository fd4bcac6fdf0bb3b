// library_bench.exe: "Show in library" from the command to the stand-in Tavrel having its
// arguments, against starting tavrel-cli.exe directly with the same arguments in the same
// run; and the main thread's time inside the action handler. The extension runs in process
// inside the stand-in host, tavrel-cli.exe and the stand-in tavrel.exe are copied beside a
// throw-away folder as Tavrel installs them.
//
//   library_bench.exe [--rounds N]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_result.h"
#include "host.h"
#include "library/launcher_setting.h"
#include "plugin/actions.h"
#include "plugin/entry.h"
#include "support/command_line.h"
#include "support/win_text.h"
#include "wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::support::narrow;
using tavrel::support::widen;

// The buffer has room for 32768 characters, so a path beyond MAX_PATH is not cut short.
// GetModuleFileNameW returns the length without the terminator, and the resize trims the string to
// it before the last backslash is looked for.
std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\'));
}

// Counts the recorded starts. A file that does not exist yet gives 0, so the first round needs no
// special case. A last line without its line feed counts too: "a\nb" gives 2.
std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

struct Stats {
  double median_ms, p90_ms;
};
// Takes a copy, so the caller's samples keep their order. Needs at least one sample. With 30
// rounds it reads sorted indices 15 and 27; with the minimum of 5 it reads 2 and 4, so p90 is then
// the slowest round.
Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi gives 0 for text that is no number, which max raises to 5.
    if (std::string(argv[i]) == "--rounds") rounds = std::max(5, std::atoi(argv[i + 1]));
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path dir =
      std::filesystem::path(temp) / (L"tavrel-library-bench-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  for (const wchar_t* name : {L"tavrel-cli.exe", L"tavrel.exe"}) {
    std::filesystem::copy_file(std::filesystem::path(bin_folder()) / name, dir / name);
  }
  const std::filesystem::path calls = dir / L"calls.jsonl";
  const std::filesystem::path sound = dir / L"Kick 01.wav";
  tavrel::wav::write_test_wav(sound, 1.0);
  const std::string launcher = narrow((dir / L"tavrel-cli.exe").wstring());
  // Set before anything is started, because child processes inherit this environment: the launcher
  // and what it starts see it on both measured paths.
  SetEnvironmentVariableW(L"TAVREL_SIM_SCRIPT", (L"record " + calls.wstring()).c_str());
  SetEnvironmentVariableW(L"TAVREL_REAPER_SOCK",
                          (L"\\\\.\\pipe\\tavrel-library-bench-" + std::to_wstring(GetCurrentProcessId())).c_str());

  int code = 0;
  {
    reaper_sim::Host host;
    host.load(&tavrel::plugin::plugin_entry, GetModuleHandleW(nullptr));
    tavrel::library::remember_launcher_path(launcher);
    reaper_sim::Model& m = host.model();
    m.InsertTrackAtIndex(0, false);
    MediaItem* item = m.AddMediaItemToTrack(m.GetTrack(nullptr, 0));
    // The item plays the same file that the direct start names in its arguments, so both paths ask
    // for the same sound.
    m.SetMediaItemTake_Source(m.AddTakeToMediaItem(item), m.PCM_Source_CreateFromFile(narrow(sound.wstring()).c_str()));
    m.SetMediaItemInfo_Value(item, "D_LENGTH", 1.0);
    m.SetMediaItemSelected(item, true);
    const int show = tavrel::plugin::command_ids().show;

    std::vector<double> action_ms, handler_ms, direct_ms;
    const std::vector<std::wstring> arguments = {L"show", L"sound", sound.wstring()};
    for (int i = 0; i < rounds; ++i) {
      // Through the action: the command on the main thread, the worker, the launcher, Tavrel.
      std::size_t before = lines_in(calls);
      auto start = Clock::now();
      // One start time serves two samples: the handler's ends when this call returns, the action's
      // only once a new line is in the calls file. The second therefore includes the first.
      host.run_command(show, 0);
      handler_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // Waiting has to keep the host's loop running, as this is its main thread.
      host.pump_until([&] { return lines_in(calls) > before; }, std::chrono::seconds(30));
      action_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

      // The same command line started directly.
      before = lines_in(calls);
      start = Clock::now();
      // Built inside the timed span, and kept in a writable string because CreateProcessW may
      // modify the command line it is given.
      std::wstring command_line = tavrel::support::build_command_line(widen(launcher), arguments);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      if (!CreateProcessW(widen(launcher).c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot start tavrel-cli.exe (error %lu)\n", GetLastError());
        // Leaving here skips the report, which would otherwise take the median of an empty list if
        // the first round failed, but still reaches the clean-up.
        code = 1;
        break;
      }
      while (lines_in(calls) <= before && Clock::now() - start < std::chrono::seconds(30)) Sleep(1);
      direct_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // The sample is already taken, so the launcher's exit is not timed. Waiting for it keeps it
      // from running on into the next round's action.
      WaitForSingleObject(info.hProcess, INFINITE);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    if (code == 0) {
      const Stats action = stats(action_ms), direct = stats(direct_ms), handler = stats(handler_ms);
      std::printf("%d rounds each\n", rounds);
      std::printf("%-34s median %7.2f ms (p90 %7.2f)   baseline %7.2f ms (p90 %7.2f)   ratio %5.2f  (goal <= 1.1)\n",
                  "Show in library to Tavrel", action.median_ms, action.p90_ms, direct.median_ms, direct.p90_ms,
                  action.median_ms / direct.median_ms);
      std::printf("%-34s median %7.3f ms (p90 %7.3f)  (goal: under 1 ms plus the host calls it makes)\n",
                  "main thread inside the action", handler.median_ms, handler.p90_ms);
      // Medians of 21 ms and 20 ms give 1.05 and meet the goal; 23 ms against 20 ms gives 1.15 and
      // misses it.
      const double ratio = action.median_ms / direct.median_ms;
      tavrel::bench::result_line("Show in library to Tavrel", "<= 1.10x starting tavrel-cli.exe",
                                 tavrel::bench::ratio_text(ratio), ratio <= 1.1);
      char measured[32];
      std::snprintf(measured, sizeof measured, "%.3f ms", handler.median_ms);
      // Held to 1 ms including the host calls, which is stricter than the goal.
      tavrel::bench::result_line("main thread inside the action", "< 1 ms + its host calls", measured,
                                 handler.median_ms < 1.0);
    }
  }
  std::error_code ec;
  // The error_code overload does not throw on a file system error, so a file still in use leaves
  // the exit code as it is.
  std::filesystem::remove_all(dir, ec);
  // A missed goal shows only in its result line; the code is 1 only when the direct start failed.
  return code;
}
