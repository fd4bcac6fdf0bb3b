#pragma once
// The Windows-side harness: copies of tavrel-cli.exe and the stand-in tavrel.exe in a
// throw-away folder, processes started with chosen standard handles and variables, their
// output collected while they run, and full 32-bit exit codes.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace launcher_test {

using namespace std::chrono_literals;

// The folder holding the test programs and the freshly built tavrel-cli.exe and tavrel.exe.
std::wstring bin_folder();

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// An inheritable handle for a child's standard input.
Handle inheritable(HANDLE h);

// tavrel-cli.exe copied into a fresh folder (optionally a named subfolder), with or without
// the stand-in tavrel.exe beside it.
class Installation {
 public:
  enum class Child { stand_in, missing, folder };
  explicit Installation(Child child = Child::stand_in, std::wstring subfolder = {});
  const std::wstring& folder() const { return folder_; }
  std::wstring launcher() const { return folder_ + L"\\tavrel-cli.exe"; }
  std::wstring child() const { return folder_ + L"\\tavrel.exe"; }

 private:
  tavrel::testing::TempDir temp_;
  std::wstring folder_;
};

struct Options {
  std::vector<std::wstring> arguments;
  // Standard input as given (inheritable), or the NUL device when empty.
  HANDLE input = INVALID_HANDLE_VALUE;
  bool null_input = false;  // a null handle instead, with no console for the launcher
  // Share this process's console (see with_console) instead of running without a window.
  bool share_console = false;
  // Variables set (or, with no value, removed) for the started process and its children.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
};

// A started process, inside a kill-on-close job of this harness so that nothing outlives the
// test holding its output.
class Process {
 public:
  Process(const std::wstring& program, const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  HANDLE handle() const { return process_.get(); }
  // The exit code, or nothing when it did not end in time (it is then left running).
  std::optional<DWORD> wait(std::chrono::milliseconds limit = 30s);
  // Waits for a line of standard output that is a JSON object; nothing when none came in time.
  std::optional<nlohmann::json> wait_for_json_line(std::chrono::milliseconds limit = 30s);
  // All of standard output and standard error, once the process has ended and both closed.
  std::string out();
  std::string err();

 private:
  // Shared with its reader thread, which may outlive us if something escaped the job while
  // holding the pipe.
  struct Stream {
    Handle read;
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool closed = false;
  };
  static std::thread start_reader(std::shared_ptr<Stream> stream);
  static std::string wait_closed(Stream& stream);

  Handle job_;
  Handle process_;
  std::shared_ptr<Stream> out_ = std::make_shared<Stream>();
  std::shared_ptr<Stream> err_ = std::make_shared<Stream>();
  std::thread out_reader_;
  std::thread err_reader_;
};

struct Result {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Runs to the end (failing the test when it takes more than 30 s).
Result run(const std::wstring& program, const Options& options);

// Gives this test process a console of its own (once) and a control handler that keeps it
// alive when it sends Ctrl+C to that console.
void with_console();

// The last line of the text that is a JSON object.
std::optional<nlohmann::json> last_json_line(const std::string& text);

std::string utf8(std::wstring_view text);

}  // namespace launcher_test
