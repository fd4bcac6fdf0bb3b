#pragma once
// The extension loaded into the stand-in host inside the test process. The extension's
// process-wide state is never reset (as in REAPER), so each test needs a process of its own:
// ctest runs every test that way, and host_main.cpp does the same when run by hand.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/entry.h"
#include "host.h"
#include "support/log_format.h"
#include "test_support.h"

namespace tavrel::testing {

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
    host_.reset();  // unloads with the null record if still loaded
    stderr_.reset();
    env_.clear();
    temp_.reset();
  }

  // Creates the host with options_ and loads the extension linked into this test.
  int load() {
    host_ = std::make_unique<reaper_sim::Host>(options_);
    return host_->load(&core::plugin_entry, GetModuleHandleW(nullptr));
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

  reaper_sim::Options options_;
  std::unique_ptr<TempDir> temp_;
  std::wstring sock_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<StderrCapture> stderr_;
  std::unique_ptr<reaper_sim::Host> host_;
};

}  // namespace tavrel::testing
