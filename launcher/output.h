#pragma once
#include <string_view>

#include "launcher/launcher_error.h"

namespace launcher {

// Bytes to standard output as they are; failures are ignored (there is nowhere left to tell).
void write_stdout(std::string_view bytes);

// UTF-8 text to standard error: as UTF-16 to a console, so paths show right whatever its code
// page, and as UTF-8 bytes to a file or pipe.
void write_stderr(std::string_view text);

// Both error outputs: the JSON line first, for a program that reads only standard output.
void report(const LauncherError& error);

}  // namespace launcher
