#pragma once
// Helpers shared by the Windows-side tests: throw-away folders, environment variables that
// are put back, standard error captured into a file, and a clock the test moves by hand.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/win_text.h"

namespace tavrel::testing {

std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, std::string_view bytes);
bool file_exists(const std::wstring& path);
std::vector<std::string> split_lines(const std::string& text);

// The message part of log lines "[reaper_tavrel <time>] <message>".
std::vector<std::string> log_messages(const std::string& text);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }  // without a trailing separator
  std::wstring operator/(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

 private:
  std::wstring path_;
};

void remove_tree(const std::wstring& path);

class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, std::optional<std::wstring> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Points the process's standard error handle at a file until destroyed.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text() const;

 private:
  TempDir dir_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE old_ = nullptr;
};

// A monotonic clock that only moves when told to; installed into the extension's seam.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  static void advance(std::chrono::nanoseconds by);

 private:
  static std::chrono::steady_clock::time_point now();
  static std::atomic<long long> nanoseconds_;
};

// A message-only window of this process with the given class (other test processes may
// have one of the same class at the same time).
HWND find_own_message_window(const wchar_t* class_name);

using support::narrow;
using support::widen;

}  // namespace tavrel::testing
