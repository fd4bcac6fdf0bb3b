// tavrel-cli: runs tavrel.exe (beside this program) with the caller's arguments and console,
// tied to this process, and exits with its exit code.
#include "launcher/run.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> arguments = launcher::own_arguments(argc, argv);
  // Exit codes are 32-bit unsigned on Windows; the C runtime passes the int on unchanged.
  return static_cast<int>(launcher::run(arguments));
}
