#include "launcher/run.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <vector>

#include "launcher/child_environment.h"
#include "launcher/child_path.h"
#include "launcher/command_line.h"
#include "launcher/console_control.h"
#include "launcher/error_texts.h"
#include "launcher/output.h"
#include "launcher/process_child.h"
#include "launcher/standard_input.h"
#include "launcher/wait_loop.h"
#include "launcher/win_handles.h"
#include "launcher/win_text.h"

namespace launcher {
namespace {

std::expected<std::wstring, DWORD> own_executable_path() {
  // Paths can be longer than MAX_PATH; grow until the whole path fits.
  for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
    std::wstring path(size, L'\0');
    SetLastError(0);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return std::unexpected(GetLastError());
    if (length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      path.resize(length);
      return path;
    }
  }
  return std::unexpected(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

std::expected<UniqueHandle, DWORD> kill_on_close_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Only tavrel.exe itself is tied to us; what it starts (its window, say) breaks away.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(GetLastError());
  }
  return job;
}

bool is_program_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The child inherits the launcher's standard handles; they must be inheritable to reach it.
HANDLE inheritable_std_handle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

// A process attribute list holding PROC_THREAD_ATTRIBUTE_HANDLE_LIST; the handles must stay
// valid (and the vector alive) until the process is created.
class AttributeList {
 public:
  explicit AttributeList(std::vector<char> storage) : storage_(std::move(storage)) {}
  AttributeList(AttributeList&& other) noexcept : storage_(std::move(other.storage_)) {}
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (!storage_.empty()) DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<char*>(storage_.data()));
  }

 private:
  std::vector<char> storage_;
};

std::optional<AttributeList> handle_list_attribute(std::vector<HANDLE>& handles) {
  if (handles.empty()) return std::nullopt;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::nullopt;
  AttributeList attributes(std::move(storage));
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::nullopt;
  }
  return attributes;
}

struct StartedChild {
  UniqueHandle process;
  UniqueHandle thread;
};

// Started suspended, so that it is in the job before it runs any code of its own: a child
// that ends at once cannot make the tie fail, and nothing it starts can slip out early.
std::expected<StartedChild, DWORD> start_suspended(const std::wstring& program,
                                                   std::span<const std::wstring> arguments) {
  const HANDLE input = inheritable_std_handle(STD_INPUT_HANDLE);
  const UniqueEnvironment parent_environment(GetEnvironmentStringsW());
  std::wstring environment =
      child_environment(split_environment_block(parent_environment.get()), is_terminal_input(input));
  std::wstring command_line = build_command_line(program, arguments);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);

  // Only the three standard handles reach tavrel.exe: whatever else our caller let us inherit
  // (the extension's pipes, a terminal's files) is none of its business.
  std::vector<HANDLE> handles;
  for (const HANDLE h :
       {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE && std::find(handles.begin(), handles.end(), h) == handles.end()) {
      handles.push_back(h);
    }
  }
  const std::optional<AttributeList> attributes = handle_list_attribute(handles);
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (attributes) {
    startup.lpAttributeList = attributes->get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  // With no standard handle at all there is nothing to inherit.
  const BOOL inherit = handles.empty() ? FALSE : TRUE;
  BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                                environment.data(), nullptr, &startup.StartupInfo, &info);
  if (!started && attributes && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A console pseudo handle (older Windows) cannot be listed; then inherit as before
    // rather than not start Tavrel at all.
    started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                             &startup.StartupInfo, &info);
  }
  if (!started) return std::unexpected(GetLastError());
  return StartedChild{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

std::uint32_t fail(const LauncherError& error) {
  report(error);
  return kExitLauncherFailed;
}

}  // namespace

std::vector<std::wstring> own_arguments(int argc, wchar_t** argv) {
  std::vector<std::wstring> arguments;
  int count = 0;
  const UniqueLocal<wchar_t*> parsed(CommandLineToArgvW(GetCommandLineW(), &count));
  if (parsed) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(parsed.get()[i]);
  } else {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::uint32_t run(std::span<const std::wstring> arguments) {
  const std::expected<std::wstring, DWORD> own_path = own_executable_path();
  if (!own_path) return fail(own_path_unknown(os_error(own_path.error())));

  const std::wstring child_path = child_program_path(*own_path);
  static const std::wstring kHelp[] = {L"help"};
  const std::span<const std::wstring> child_arguments = arguments.empty() ? std::span(kHelp) : arguments;

  if (const DWORD error = install_console_handler(); error != 0) return fail(ctrl_c_unwatched(os_error(error)));

  const std::expected<UniqueHandle, DWORD> job = kill_on_close_job();
  if (!job) return fail(job_not_prepared(os_error(job.error())));

  if (ctrl_c_flag().load()) return kExitControlC;

  if (!is_program_file(child_path)) return fail(child_not_found(narrow(child_path)));

  const std::expected<StartedChild, DWORD> child = start_suspended(child_path, child_arguments);
  if (!child) return fail(child_not_started(narrow(child_path), os_error(child.error())));

  if (!AssignProcessToJobObject(job->get(), child->process.get())) {
    write_stderr(tie_warning(os_error(GetLastError())));
  }
  if (ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(child->process.get(), 1);
    return fail(child_not_started(narrow(child_path), os_error(error)));
  }

  ProcessChild control(child->process.get());
  PollSleeper sleeper;
  const WaitHooks hooks{
      .ctrl_c_seen = [] { return ctrl_c_flag().load(); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [&sleeper] { sleeper.sleep(); },
  };
  const std::expected<std::uint32_t, LostTrack> code = wait_for_child(control, hooks);
  if (!code) return fail(lost_track(os_error(code.error().os_error)));
  return *code;
}

}  // namespace launcher
