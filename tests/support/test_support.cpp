#include "test_support.h"

#include <cstdio>
#include <stdexcept>

#include "support/clock.h"

namespace tavrel::testing {

std::string read_file(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

void write_file(const std::wstring& path, std::string_view bytes) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + narrow(path));
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> log_messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const std::string& line : split_lines(text)) {
    if (!line.starts_with("[reaper_tavrel ")) {
      if (!messages.empty()) messages.back() += "\n" + line;  // a message with its own line feeds
      continue;
    }
    const std::size_t close = line.find("] ");
    messages.push_back(close == std::string::npos ? std::string() : line.substr(close + 2));
  }
  return messages;
}

HWND find_own_message_window(const wchar_t* class_name) {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, class_name, nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  path_ = std::wstring(base) + L"tavrel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  if (!CreateDirectoryW(path_.c_str(), nullptr)) throw std::runtime_error("cannot create " + narrow(path_));
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

ScopedEnv::ScopedEnv(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
  if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
  SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

StderrCapture::StderrCapture() {
  file_ = CreateFileW((dir_ / L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      CREATE_ALWAYS, 0, nullptr);
  old_ = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file_);
}

StderrCapture::~StderrCapture() {
  SetStdHandle(STD_ERROR_HANDLE, old_);
  // Show what the code under test wrote, so a failing test's output still has the log.
  const std::string captured = text();
  if (old_ != nullptr && old_ != INVALID_HANDLE_VALUE && !captured.empty()) {
    DWORD written = 0;
    WriteFile(old_, captured.data(), static_cast<DWORD>(captured.size()), &written, nullptr);
  }
  CloseHandle(file_);
}

std::string StderrCapture::text() const { return read_file(dir_ / L"stderr.txt"); }

std::atomic<long long> FakeClock::nanoseconds_{1'000'000'000'000};

FakeClock::FakeClock() { support::set_monotonic_source(&FakeClock::now); }
FakeClock::~FakeClock() { support::set_monotonic_source(nullptr); }

void FakeClock::advance(std::chrono::nanoseconds by) { nanoseconds_ += by.count(); }

std::chrono::steady_clock::time_point FakeClock::now() {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds_.load()));
}

}  // namespace tavrel::testing
