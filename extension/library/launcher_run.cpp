#include "library/launcher_run.h"

#include <fmt/format.h>
#include <windows.h>

#include <chrono>
#include <expected>
#include <memory>

#include "support/clock.h"
#include "support/command_line.h"
#include "support/handles.h"
#include "support/os_error.h"
#include "support/win_text.h"

namespace tavrel::library {
namespace {

constexpr DWORD kPollMs = 15;
constexpr DWORD kPipeBuffer = 1 << 16;

// The process and the read end of its standard output.
struct Started {
  support::UniqueHandle process;
  support::UniqueFile output;
};

support::UniqueFile open_nul(DWORD access, SECURITY_ATTRIBUTES* inherit) {
  return support::UniqueFile(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, inherit, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::expected<Started, DWORD> start(const std::string& launcher, const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, kPipeBuffer)) return std::unexpected(GetLastError());
  support::UniqueFile output(read);
  const support::UniqueFile output_write(write);
  if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(GetLastError());
  // Input and error lead nowhere. Explicit NUL handles rather than none: a child without a
  // window would otherwise get console handles in their place (and could block reading one).
  const support::UniqueFile input = open_nul(GENERIC_READ, &inherit);
  const support::UniqueFile error = open_nul(GENERIC_WRITE, &inherit);
  if (!input || !error) return std::unexpected(GetLastError());

  // Only these three handles are inherited: another launcher started at the same moment by a
  // second action must not receive this one's pipe, nor REAPER's own inheritable handles.
  HANDLE inherited[] = {input.get(), output_write.get(), error.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto storage = std::make_unique<unsigned char[]>(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(GetLastError());
  struct Deleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~Deleter() { DeleteProcThreadAttributeList(list); }
  } deleter{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return std::unexpected(GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output_write.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = attributes;

  const std::wstring program = support::widen(launcher);
  std::vector<std::wstring> wide;
  for (const std::string& argument : arguments) wide.push_back(support::widen(argument));
  std::wstring command_line = support::build_command_line(program, wide);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(GetLastError());
  }
  const support::UniqueHandle thread(info.hThread);
  return Started{support::UniqueHandle(info.hProcess), std::move(output)};
}

// Reads what the pipe holds now, without waiting for more. False once the pipe is closed or
// broken: nothing more will come.
bool drain(HANDLE pipe, std::string& text) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    const std::size_t before = text.size();
    text.resize(before + available);
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, text.data() + before, available, &got, nullptr);
    text.resize(before + got);
    if (!ok) return false;
  }
}

}  // namespace

LauncherResult run_launcher(const std::string& launcher, const std::vector<std::string>& arguments) {
  auto started = start(launcher, arguments);
  if (!started) {
    return {fmt::format("Tavrel could not be started ({}): {}", launcher, support::os_error(started.error())),
            std::nullopt, std::nullopt};
  }
  const HANDLE process = started->process.get();
  const HANDLE pipe = started->output.get();

  // The pipe is drained between the checks, so a talkative launcher never blocks on a full
  // pipe. Once the launcher has ended, everything it wrote is in the pipe: what comes after
  // that (from a process that inherited the handle from it) is not its answer, and is not
  // waited for.
  std::string output;
  bool open = true;
  const support::Instant began = support::monotonic_now();
  for (;;) {
    if (open) open = drain(pipe, output);
    const DWORD waited = WaitForSingleObject(process, kPollMs);
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
      if (open) drain(pipe, output);
      return {std::nullopt, static_cast<std::int32_t>(code), find_answer(output)};
    }
    if (waited == WAIT_TIMEOUT && support::monotonic_now() - began < std::chrono::seconds(kLauncherLimitSeconds)) {
      continue;
    }
    // Out of time, or the process cannot be watched any more.
    if (TerminateProcess(process, 1)) WaitForSingleObject(process, INFINITE);
    return {fmt::format("Tavrel did not answer within {} seconds", kLauncherLimitSeconds), std::nullopt, std::nullopt};
  }
}

}  // namespace tavrel::library
