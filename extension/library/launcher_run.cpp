#include "library/launcher_run.h"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// At most this much is read between two looks at the process and the clock, so that a
// launcher that writes without pause cannot keep the run past its time limit.
constexpr DWORD kReadBetweenChecks = 1 << 20;

struct Drained {
  bool open;           // false once the pipe is closed or broken: nothing more will come
  std::uint64_t read;  // bytes read
};

// Reads what the pipe holds now, up to `most` bytes, without waiting for more.
Drained drain(HANDLE pipe, LauncherOutput& output, std::string& buffer, std::uint64_t most) {
  std::uint64_t read = 0;
  while (read < most) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return {false, read};
    if (available == 0) return {true, read};
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>({available, most - read, buffer.size()}));
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, buffer.data(), wanted, &got, nullptr);
    output.append({buffer.data(), got});
    read += got;
    if (!ok) return {false, read};
  }
  return {true, read};
}

// How much the pipe holds now; 0 when it cannot tell.
std::uint64_t waiting(HANDLE pipe) {
  DWORD available = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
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
  // pipe, and only the end of the output is kept. Once the launcher has ended, everything it
  // wrote is in the pipe: what comes after that (from a process that inherited the handle from
  // it) is not its answer, and is not waited for.
  LauncherOutput output;
  std::string buffer(kPipeBuffer, '\0');
  bool open = true;
  const support::Instant began = support::monotonic_now();
  const auto in_time = [&began] {
    return support::monotonic_now() - began < std::chrono::seconds(kLauncherLimitSeconds);
  };
  for (;;) {
    std::uint64_t read = 0;
    if (open) {
      const Drained drained = drain(pipe, output, buffer, kReadBetweenChecks);
      open = drained.open;
      read = drained.read;
    }
    // While output keeps coming, only a glance at the process: the pipe must not fill up.
    const DWORD waited = WaitForSingleObject(process, read > 0 ? 0 : kPollMs);
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
      // What the pipe holds at this moment, and no more.
      for (std::uint64_t left = open ? waiting(pipe) : 0; left > 0 && in_time();) {
        const Drained drained = drain(pipe, output, buffer, std::min<std::uint64_t>(left, kReadBetweenChecks));
        left -= drained.read;
        if (!drained.open || drained.read == 0) break;
      }
      return {std::nullopt, static_cast<std::int32_t>(code), output.answer()};
    }
    if (waited == WAIT_TIMEOUT && in_time()) continue;
    // Out of time, or the process cannot be watched any more.
    if (TerminateProcess(process, 1)) WaitForSingleObject(process, INFINITE);
    return {fmt::format("Tavrel did not answer within {} seconds", kLauncherLimitSeconds), std::nullopt, std::nullopt};
  }
}

}  // namespace tavrel::library
