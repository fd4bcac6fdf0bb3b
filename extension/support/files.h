#pragma once
#include <windows.h>

#include <expected>
#include <string>

namespace tavrel::support {

// The user's temporary folder (GetTempPath2W where the system has it, else GetTempPathW),
// with its trailing separator.
std::expected<std::wstring, DWORD> temp_folder();

// Creates a folder and any missing parents; an existing folder is success.
std::expected<void, DWORD> create_folders(const std::wstring& path);

}  // namespace tavrel::support
