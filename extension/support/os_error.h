#pragma once
#include <windows.h>

#include <string>

namespace tavrel::support {

// "<system message> (os error <code>)".
std::string os_error(DWORD code);

// os_error(GetLastError()), read before anything else can change it.
std::string last_os_error();

}  // namespace tavrel::support
