#pragma once
// tavrel-cli.exe and the stand-in tavrel.exe (from beside this test program) copied into a
// throw-away folder, as Tavrel installs them; the stand-in's script comes from the environment.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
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

 private:
  TempDir dir_;
};

}  // namespace tavrel::testing
