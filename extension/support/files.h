#pragma once
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

namespace tavrel::support {

// The user's temporary folder (GetTempPath2W where the system has it, else GetTempPathW),
// with its trailing separator.
std::expected<std::wstring, DWORD> temp_folder();

// Creates a folder and any missing parents; an existing folder is success.
std::expected<void, DWORD> create_folders(const std::wstring& path);

// Writes the whole text to a fresh file and makes it durable before anything relies on it.
std::expected<void, DWORD> write_new_file(const std::wstring& path, std::string_view text);

// Writes the text to temp, then renames it over target: a reader sees the old file or the
// whole new one, never half of it.
std::expected<void, DWORD> replace_through(const std::wstring& temp, const std::wstring& target,
                                           std::string_view text);

// Whether the system says that nothing is at this path (not found, or its folder not found).
// A path it cannot look at (no access, a network that is down) is not missing.
bool file_missing(const std::wstring& path);

}  // namespace tavrel::support
