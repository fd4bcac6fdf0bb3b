#pragma once
// UTF-8 inside, UTF-16 at the Win32 edge; the system's error texts.
#include <windows.h>

#include <string>
#include <string_view>

namespace launcher {

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);

// "<system message> (os error <code>)".
std::string os_error(DWORD code);

}  // namespace launcher
