#pragma once
// reaper-sim.exe with the extension, started as a separate process with its own pipe name,
// resource folder and temporary folder, so that tests never share a pipe or a log. It runs
// with the linked (non-elevated) token by default: every ordinary Wine process reads as
// elevated, and the extension refuses to listen then.
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel::testing {

struct SimOptions {
  bool elevated = false;  // start it normally (under Wine: elevated)
  bool test_mode = false;
  std::vector<std::wstring> args;            // more reaper-sim.exe arguments (--omit X, ...)
  std::map<std::wstring, std::wstring> env;  // more variables for the child
  std::optional<std::wstring> pipe;          // default: a name of this test's own
  bool control = false;                      // --control: act as the user (see reaper-sim's main.cpp)
};

class SimProcess {
 public:
  explicit SimProcess(SimOptions options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::wstring& pipe() const { return pipe_; }
  std::wstring resource_dir() const { return dir_ / L"REAPER"; }
  std::wstring settings_file() const { return resource_dir() + L"\\UserPlugins\\reaper_tavrel.json"; }
  std::wstring log_path() const;

  // Waits until the log says the endpoint listens (true) or that it cannot (false).
  bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until some log line starts with this text.
  bool wait_log(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::vector<std::string> log() const { return log_messages(read_file(log_path())); }
  bool logged(std::string_view line) const;
  bool logged_prefix(std::string_view prefix) const;

  // Signals the host to unload the extension and exit; returns its exit code.
  DWORD stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Only signals it (the host may linger after the unload, see --linger-ms).
  void request_stop();
  std::string stdout_text() const { return read_file(dir_ / L"stdout.txt"); }
  std::string stderr_text() const { return read_file(dir_ / L"stderr.txt"); }
  DWORD pid() const { return pid_; }

  // Commands for the control folder: post one JSON command (returns its ticket), wait for its
  // reply text; command() does both.
  std::wstring post_command(std::string_view command);
  std::optional<std::string> wait_reply(const std::wstring& ticket,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string command(std::string_view command);

 private:
  TempDir dir_;
  std::wstring pipe_;
  std::wstring stop_event_name_;
  HANDLE stop_event_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  DWORD pid_ = 0;
  bool stopped_ = false;
  int commands_ = 0;
};

// bin\<name> beside this test program.
std::wstring sibling(std::wstring_view name);

}  // namespace tavrel::testing
