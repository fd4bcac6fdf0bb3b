#pragma once
// The launcher from its arguments to its exit code: find tavrel.exe beside itself, start it
// with the same arguments in a kill-on-close job, pass Ctrl+C on, wait, and return the child's
// exit code (or 5 and the two error outputs when it cannot).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace launcher {

// The launcher's arguments after its program name, split by the same rules the child uses.
std::vector<std::wstring> own_arguments(int argc, wchar_t** argv);

std::uint32_t run(std::span<const std::wstring> arguments);

}  // namespace launcher
