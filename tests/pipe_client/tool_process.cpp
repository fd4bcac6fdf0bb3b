#include "tool_process.h"

#include <windows.h>

#include <stdexcept>

#include "launcher/command_line.h"
#include "support/handles.h"
#include "support/win_text.h"
#include "test_support.h"

namespace tavrel::testing {
namespace {

using support::UniqueFile;
using support::UniqueHandle;

std::wstring tool_path(std::wstring_view program) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + std::wstring(program);
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(GetLastError()));
}

}  // namespace

ToolRun run_tavrel_pipe(const std::vector<std::string>& args, std::optional<std::string> stdin_text) {
  return run_tool(L"tavrel-pipe.exe", args, std::move(stdin_text));
}

ToolRun run_tool(std::wstring_view program, const std::vector<std::string>& args, std::optional<std::string> stdin_text) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  HANDLE read_out = nullptr;
  HANDLE write_out = nullptr;
  check(CreatePipe(&read_out, &write_out, &inherit, 0), "CreatePipe");
  const UniqueHandle out_reader(read_out);
  UniqueHandle out_writer(write_out);
  SetHandleInformation(read_out, HANDLE_FLAG_INHERIT, 0);

  const TempDir dir;
  const UniqueFile err_file(
      CreateFileW((dir / L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
  check(static_cast<bool>(err_file), "CreateFileW stderr");

  UniqueHandle in_reader;
  UniqueFile in_null;
  HANDLE child_in = nullptr;
  if (stdin_text) {
    HANDLE read_in = nullptr;
    HANDLE write_in = nullptr;
    check(CreatePipe(&read_in, &write_in, &inherit, 1 << 16), "CreatePipe");
    in_reader.reset(read_in);
    const UniqueHandle in_writer(write_in);
    DWORD written = 0;
    check(WriteFile(write_in, stdin_text->data(), static_cast<DWORD>(stdin_text->size()), &written, nullptr),
          "WriteFile stdin");
    child_in = read_in;  // the write end closes here: the child reads the text, then the end
  } else {
    in_null.reset(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    check(static_cast<bool>(in_null), "CreateFileW NUL");
    child_in = in_null.get();
  }

  std::wstring command_line = launcher::quote_argument(tool_path(program));
  for (const std::string& arg : args) command_line += L" " + launcher::quote_argument(support::widen(arg));

  // The child dies with the job if the test ends first, so nothing keeps ctest's pipes open.
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  check(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits),
        "SetInformationJobObject");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = write_out;
  startup.hStdError = err_file.get();
  PROCESS_INFORMATION process{};
  check(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &process),
        "CreateProcessW");
  const UniqueHandle child(process.hProcess);
  const UniqueHandle child_thread(process.hThread);
  AssignProcessToJobObject(job.get(), child.get());
  ResumeThread(child_thread.get());
  out_writer.reset();  // only the child holds the write end now: its exit ends the stream

  ToolRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(out_reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.out.append(buffer, got);
  if (WaitForSingleObject(child.get(), 60000) != WAIT_OBJECT_0) throw std::runtime_error("tavrel-pipe did not end");
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  run.exit_code = code;
  run.err = read_file(dir / L"stderr.txt");
  return run;
}

}  // namespace tavrel::testing
