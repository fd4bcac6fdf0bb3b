/*
 * Each message becomes one formatted entry that goes to standard error and then, if a path is set,
 * to the log file. The file is opened and closed for each entry, so no handle is kept between
 * calls. Failures on the way are dropped, since there is nowhere left to report them.
 */
#include "support/log.h"

#include <windows.h>

#include <mutex>

#include "support/clock.h"
#include "support/handles.h"
#include "support/log_format.h"

namespace tavrel::support {
namespace {

// The lock guards only the path: lines from two threads may interleave in the file. Never
// destroyed: threads that outlive the unload (and the process's static destructors) still log.
struct LogRecord {
  std::mutex mutex;
  std::optional<std::wstring> path;
};
LogRecord& log_record() {
  static auto* const record = new LogRecord;
  return *record;
}

void write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void append_to_file(const std::wstring& path, std::string_view entry) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  bool too_big = false;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
    const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A file of exactly 1,048,576 bytes is still appended to; one byte more and the next entry
    // starts the file over.
    too_big = size > kLogTruncateAbove;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Append access without general write access puts each write at the current end of the file,
  // even when several threads have it open. The sharing flags let them do so, and let others read,
  // rename or delete the log meanwhile.
  const UniqueFile file(
      too_big
          ? CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
          : CreateFileW(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  write_all(file.get(), entry);
}

}  // namespace

void log_line(std::string_view message) noexcept {
  try {
    const std::string entry = format_log_entry(format_log_time(system_time_100ns()), message);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console may have no standard error; the handle is then null or invalid.
    if (err != nullptr && err != INVALID_HANDLE_VALUE) write_all(err, entry);
    std::optional<std::wstring> path;
    {
      LogRecord& record = log_record();
      const std::lock_guard lock(record.mutex);
      // Copied under the lock so that slow file work happens outside it and does not hold up other
      // threads.
      path = record.path;
    }
    if (path) append_to_file(*path, entry);
  } catch (...) {
  }
}

void set_log_file(std::wstring path) {
  LogRecord& record = log_record();
  const std::lock_guard lock(record.mutex);
  record.path = std::move(path);
}

std::optional<std::wstring> log_file() {
  LogRecord& record = log_record();
  const std::lock_guard lock(record.mutex);
  return record.path;
}

}  // namespace tavrel::support
