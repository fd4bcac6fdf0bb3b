#include "support/files.h"

#include <vector>

#include "support/handles.h"

namespace tavrel::support {

std::expected<std::wstring, DWORD> temp_folder() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Not every kernel32 has GetTempPath2W (older Windows 10, Wine 8); look it up.
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  // On success n leaves out the terminator, so at most MAX_PATH + 1 characters fit; a larger n is
  // the size that was needed and the buffer holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return std::unexpected(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
  return std::wstring(buffer, n);
}

std::expected<void, DWORD> create_folders(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  if (p.empty()) return {};
  // Up to the nearest folder that exists or can be made, then down again making the rest: a
  // loop, since a \\?\ path of 32,000 characters has thousands of levels.
  std::vector<std::size_t> missing;  // the lengths of the levels still to make, deepest first
  for (std::size_t length = p.size();;) {
    const std::wstring level = p.substr(0, length);
    const DWORD attributes = GetFileAttributesW(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) break;
      return std::unexpected(static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    if (CreateDirectoryW(level.c_str(), nullptr)) break;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) break;
    if (error != ERROR_PATH_NOT_FOUND) return std::unexpected(error);
    const auto cut = p.find_last_of(L"\\/", length - 1);
    if (cut == std::wstring::npos || cut == 0) return std::unexpected(error);
    missing.push_back(length);
    length = cut;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (CreateDirectoryW(p.substr(0, *level).c_str(), nullptr)) continue;
    if (const DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) return std::unexpected(error);
  }
  return {};
}

// Writes the whole text to a fresh file and makes it durable before it is renamed into place.
std::expected<void, DWORD> write_new_file(const std::wstring& path, std::string_view text) {
  // Share mode 0 keeps others from opening the half-written file, and CREATE_ALWAYS empties one
  // left by an earlier attempt.
  const support::UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(GetLastError());
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return std::unexpected(GetLastError());
    }
    // Success with no bytes written would otherwise repeat this loop forever.
    if (written == 0) return std::unexpected(static_cast<DWORD>(ERROR_WRITE_FAULT));
    text.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return std::unexpected(GetLastError());
  return {};
}

std::expected<void, DWORD> replace_through(const std::wstring& temp, const std::wstring& target,
                                           std::string_view text) {
  // The handle is closed once this returns. It must be: it shares nothing, so the rename would
  // fail while it was open.
  if (auto written = write_new_file(temp, text); !written) return written;
  // A plain rename does not replace an existing file on Windows.
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(GetLastError());
  }
  return {};
}

bool file_missing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace tavrel::support
