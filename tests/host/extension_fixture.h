#pragma once
// The extension loaded into the stand-in host inside the test process. The extension's
// process-wide state is never reset (as in REAPER), so each test needs a process of its own:
// ctest runs every test that way, and host_main.cpp does the same when run by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "plugin/entry.h"
#include "support/log_format.h"
#include "test_support.h"

namespace tavrel::testing {

// A dialog REAPER keeps open while a request waits for the main thread: closed within 10
// seconds, left open past them, or REAPER unloading meanwhile. message: the busy answer's text,
// none when the request is done after the dialog.
struct DialogCase {
  const char* name;
  std::optional<std::chrono::nanoseconds> open_for;  // none: REAPER unloads while it is open
  const char* message;
};
inline void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }
inline const DialogCase kDialogCases[] = {
    {"ClosesWithinTenSeconds", std::chrono::milliseconds(9'900), nullptr},
    {"StaysOpenPastTenSeconds", std::chrono::nanoseconds(10'000'000'001),
     "REAPER was busy for more than 10 seconds (a dialog may be open); nothing was done"},
    {"REAPERUnloads", std::nullopt, "REAPER is shutting down"},
};

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    ASSERT_FALSE(used) << "each test needs a fresh process (host_main.cpp starts one per test)";
    used = true;
    temp_ = std::make_unique<TempDir>();
    env_.push_back(std::make_unique<ScopedEnv>(L"TMP", temp_->path()));
    env_.push_back(std::make_unique<ScopedEnv>(L"TEMP", temp_->path()));
    sock_ = L"\\\\.\\pipe\\tavrel-test-" + std::to_wstring(GetCurrentProcessId());
    env_.push_back(std::make_unique<ScopedEnv>(L"TAVREL_REAPER_SOCK", sock_));
    env_.push_back(std::make_unique<ScopedEnv>(L"TAVREL_REAPER_EXT_TEST", std::nullopt));
    stderr_ = std::make_unique<StderrCapture>();
  }

  void TearDown() override {
    if (host_) {
      host_->unload();  // with the null record, if still loaded
      EXPECT_EQ(host_->model().faults(), std::vector<std::string>{}) << "misuse of the host functions";
    }
    host_.reset();
    stderr_.reset();
    env_.clear();
    temp_.reset();
  }

  // Creates the host with options_ and loads the extension linked into this test.
  int load() {
    host_ = std::make_unique<reaper_sim::Host>(options_);
    return host_->load(&plugin::plugin_entry, GetModuleHandleW(nullptr));
  }

  reaper_sim::Host& host() { return *host_; }

  std::wstring log_folder() const { return temp_->path() + L"\\" + widen(support::log_folder_name(narrow(sock_))); }
  std::wstring log_path() const { return log_folder() + L"\\ext.log"; }
  std::vector<std::string> file_log() const { return log_messages(read_file(log_path())); }
  std::vector<std::string> stderr_log() const { return log_messages(stderr_->text()); }
  std::string stderr_text() const { return stderr_->text(); }

  static bool contains(const std::vector<std::string>& lines, std::string_view line) {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  // A dialog of REAPER's (a real modal loop of the stand-in) around a request whose job is
  // queued: while it is open the clock moves on by open_for, or REAPER unloads when there is
  // none. Whether the request was answered while the dialog was still open (waited for when an
  // answer is expected then).
  bool answered_inside_a_dialog(std::optional<std::chrono::nanoseconds> open_for, bool answer_expected,
                                const std::function<bool()>& answered) {
    using namespace std::chrono_literals;
    bool inside = false;
    host().modal_loop([&] {
      host().pump_for(50ms);
      if (open_for) {
        FakeClock::advance(*open_for);
      } else {
        host().unload();
      }
      host().fire_timers();
      inside = answer_expected ? host().pump_until(answered, 30s) : (host().pump_for(100ms), answered());
      return true;
    });
    return inside;
  }

  reaper_sim::Options options_;
  std::unique_ptr<TempDir> temp_;
  std::wstring sock_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<StderrCapture> stderr_;
  std::unique_ptr<reaper_sim::Host> host_;
};

}  // namespace tavrel::testing
