#pragma once
#include <string>
#include <string_view>

namespace launcher {

// tavrel.exe in the folder of the launcher's own executable; the bare name when that path
// has no folder part.
std::wstring child_program_path(std::wstring_view own_path);

}  // namespace launcher
