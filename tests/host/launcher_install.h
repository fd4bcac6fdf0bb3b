#pragma once
// tavrel-cli.exe and the stand-in tavrel.exe (from beside this test program) copied into a
// throw-away folder, as Tavrel installs them; the stand-in's script comes from the environment.
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tavrel::testing {

class LauncherInstall {
 public:
  LauncherInstall() {
    std::wstring bin(32768, L'\0');
    bin.resize(GetModuleFileNameW(nullptr, bin.data(), static_cast<DWORD>(bin.size())));
    bin = bin.substr(0, bin.find_last_of(L'\\'));
    for (const wchar_t* name : {L"tavrel-cli.exe", L"tavrel.exe"}) {
      if (!CopyFileW((bin + L"\\" + name).c_str(), (dir_ / name).c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + narrow(name));
      }
    }
  }
  std::string launcher() const { return narrow(dir_ / L"tavrel-cli.exe"); }
  // Where scripts "record" the stand-in's calls.
  std::wstring calls_file() const { return dir_ / L"calls.jsonl"; }
  std::string calls_path() const { return narrow(calls_file()); }
  // The recorded calls, one report object each.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    if (!file_exists(calls_file())) return out;
    for (const std::string& line : split_lines(read_file(calls_file()))) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  // Waits up to 30 s until the stand-in has recorded `count` calls.
  bool wait_for_calls(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls().size() == count;
  }

 private:
  TempDir dir_;
};

// Something that runs the launcher, on a thread of its own. Should the test leave while it
// still runs (a fault that would otherwise hang the test), the stand-in Tavrel named by
// end_on_leave is ended, and the launcher with it.
template <class Result>
class BackgroundRun {
 public:
  explicit BackgroundRun(std::function<Result()> body) : run_(std::async(std::launch::async, std::move(body))) {}
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() {
    if (tavrel_ == 0 || !run_.valid() || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, tavrel_)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
  void end_on_leave(DWORD tavrel_pid) { tavrel_ = tavrel_pid; }
  std::future<Result>& future() { return run_; }

 private:
  std::future<Result> run_;
  DWORD tavrel_ = 0;
};

}  // namespace tavrel::testing
