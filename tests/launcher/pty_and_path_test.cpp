// The two small name rules: which pipe names are MSYS/Cygwin terminals, and where tavrel.exe is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/child_path.h"
#include "launcher/pty_pipe_name.h"

namespace launcher {
namespace {

TEST(PtyPipeName, RecognisesMsysAndCygwinTerminals) {
  struct Case {
    std::wstring name;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {L"\\msys-1888ae32e00d56aa-pty0-from-master", true},
      {L"\\msys-1888ae32e00d56aa-pty12-to-master", true},
      {L"\\cygwin-e022582115c10879-pty3-from-master", true},
      {L"msys-1888ae32e00d56aa-pty0-from-master", true},  // without the backslash, as some queries give it
      {L"\\msys-1888ae32e00d56aa-pipe-0x1", false},       // an MSYS pipe, but no terminal
      {L"\\cygwin-e022582115c10879-lpc", false},
      {L"\\Win32Pipes.00000464.00000007", false},  // an anonymous pipe
      {L"\\mintty-pty0", false},
      {L"\\x-msys-1-pty0", false},  // must begin with the prefix
      {L"\\MSYS-1888ae32e00d56aa-pty0-from-master", false},
      {L"\\\\msys-1-pty0", false},
      {L"", false},
      {L"\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_pty_pipe_name(c.name), c.terminal) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(ChildPath, IsTavrelExeBesideTheLauncher) {
  struct Case {
    std::wstring own;
    std::wstring child;
  };
  const std::vector<Case> cases = {
      {L"C:\\Program Files\\Tavrel\\tavrel-cli.exe", L"C:\\Program Files\\Tavrel\\tavrel.exe"},
      {L"C:\\tavrel-cli.exe", L"C:\\tavrel.exe"},
      {L"\\\\server\\share\\Tavrel\\tavrel-cli.exe", L"\\\\server\\share\\Tavrel\\tavrel.exe"},
      {L"\\\\?\\C:\\very\\long\\tavrel-cli.exe", L"\\\\?\\C:\\very\\long\\tavrel.exe"},
      {L"D:/mixed/seps\\tools/tavrel-cli.exe", L"D:/mixed/seps\\tools/tavrel.exe"},
      {L"tavrel-cli.exe", L"tavrel.exe"},
      {L"", L"tavrel.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(child_program_path(c.own), c.child);
}

}  // namespace
}  // namespace launcher
