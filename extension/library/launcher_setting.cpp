#include "library/launcher_setting.h"

#include <fmt/format.h>
#include <windows.h>

#include <expected>
#include <mutex>
#include <string_view>

#include "core/main_queue.h"
#include "core/state.h"
#include "library/launcher_setting_text.h"
#include "support/files.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/win_path.h"
#include "support/win_text.h"

namespace tavrel::library {
namespace {

// The launcher path Tavrel reported, and the settings file's writer. Never destroyed: the
// connection threads that serve "hello" may outlive the unload.
struct LauncherSetting {
  // Held only to copy or replace the path.
  std::mutex remembered_mutex;
  std::optional<std::string> remembered;
  // Two "hello"s with different paths at once would otherwise share one temporary file. Held
  // only by the writer, never together with the other lock, and never while logging.
  std::mutex file_mutex;
};
LauncherSetting& setting() {
  static auto* const record = new LauncherSetting;
  return *record;
}

std::expected<std::string, DWORD> read_whole_file(const std::wstring& path) {
  const support::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(GetLastError());
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::unexpected(GetLastError());
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

}  // namespace

std::optional<std::string> settings_path() {
  const std::optional<std::string> resource = core::resource_path();
  // An empty folder name would make the path relative to the current drive.
  if (!resource || resource->empty()) return std::nullopt;
  return *resource + "\\UserPlugins\\reaper_tavrel.json";
}

void write_launcher_setting(const std::string& path) {
  const std::optional<std::string> settings = settings_path();
  if (!settings) return;
  std::expected<void, DWORD> replaced;
  {
    const std::lock_guard lock(setting().file_mutex);
    const std::wstring target = support::widen(*settings);
    if (const auto text = read_whole_file(target)) {
      const std::optional<std::string> stored = read_launcher_setting(*text);
      if (stored && support::same_path(*stored, path)) return;
    }
    const std::wstring temp = target + L".tmp";
    replaced = support::replace_through(temp, target, launcher_setting_text(path));
    if (!replaced) DeleteFileW(temp.c_str());  // may not exist; nothing more to do if it stays
  }
  if (!replaced) support::log_fmt("設定ファイル {} を書けない: {}", *settings, support::os_error(replaced.error()));
}

bool remember_launcher_path(const std::string& path) {
  LauncherSetting& s = setting();
  const std::lock_guard lock(s.remembered_mutex);
  const bool changed = !s.remembered || !support::same_path(*s.remembered, path);
  s.remembered = path;
  return changed;
}

std::optional<std::string> remembered_launcher_path() {
  LauncherSetting& s = setting();
  const std::lock_guard lock(s.remembered_mutex);
  return s.remembered;
}

std::optional<std::string> find_launcher() {
  if (std::optional<std::string> remembered = remembered_launcher_path()) return remembered;

  std::string reason;
  if (const std::optional<std::string> settings = settings_path(); !settings) {
    reason = "The REAPER resource folder is unknown.";
  } else if (const auto text = read_whole_file(support::widen(*settings)); !text) {
    reason = fmt::format("{} could not be read ({}).", *settings, support::os_error(text.error()));
  } else if (std::optional<std::string> stored = read_launcher_setting(*text)) {
    return stored;
  } else {
    reason = fmt::format("{} does not contain the Tavrel path.", *settings);
  }
  core::show_message_now(fmt::format(
      "Tavrel is not set up yet.\n{}\nOpen Tavrel > Settings > DAW and install the REAPER extension again.", reason));
  return std::nullopt;
}

}  // namespace tavrel::library
