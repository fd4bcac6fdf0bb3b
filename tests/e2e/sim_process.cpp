/*
 * Runs the host program as a child process for one test, and lets the test drive it and read what
 * it did. The constructor builds a private environment and command line, starts the child
 * suspended, ties it to a job and only then lets it run. After that the two sides meet through the
 * named stop event and through files under dir_: the log, the redirected output, and command and
 * reply files. The waiting methods poll those files and also watch process_, so a child that dies
 * ends the wait early. The destructor stops the child if stop() has not been called.
 */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "launcher/command_line.h"
#include "support/log_format.h"

namespace tavrel::testing {
namespace {

// Starts from this process's own variables, lays the overrides on top and returns the form
// CreateProcessW takes: NAME=value entries, each ended by a null, with one more null after the
// last.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& overrides) {
  std::map<std::wstring, std::wstring, std::less<>> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    // The search starts at 1 because Windows keeps entries whose name itself begins with '='. For
    // "=C:=C:\work" it finds index 3, giving the name "=C:" and the value "C:\work".
    const auto eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : overrides) {
    // Variable names are case-insensitive on Windows: drop any other spelling first.
    for (auto it = vars.begin(); it != vars.end();) {
      it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
    }
    // An empty override removes the variable from the child's environment. TAVREL_REAPER_SOCK is
    // the exception: it is passed on even when empty, so a test can tell set-but-empty from
    // absent.
    if (!value.empty() || name == L"TAVREL_REAPER_SOCK") vars[name] = value;
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

// Returns a primary token that the caller must close. Throws if this process's token cannot be
// opened or has no linked one.
HANDLE linked_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &own)) {
    throw std::runtime_error("OpenProcessToken failed");
  }
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!ok) throw std::runtime_error("no linked token");
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    primary = linked.LinkedToken;  // Wine accepts the linked token as it is
  } else {
    CloseHandle(linked.LinkedToken);
  }
  return primary;
}

// The handle is inheritable so that the child can use it as a standard stream. Sharing read and
// write lets the test open the output files while the child still holds them.
HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition, 0, nullptr);
}

}  // namespace

// The + 1 keeps the backslash: in "C:\bin\e2e.exe" the last one is at index 6, so the first 7
// characters, "C:\bin\", go before the name.
std::wstring sibling(std::wstring_view name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L'\\') + 1) + std::wstring(name);
}

SimProcess::SimProcess(SimOptions options) {
  // The process id separates test programs that run at the same time, and the counter separates
  // several hosts within one program.
  static std::atomic<int> counter{0};
  const std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  pipe_ = options.pipe.value_or(L"\\\\.\\pipe\\tavrel-e2e-" + unique);
  CreateDirectoryW(resource_dir().c_str(), nullptr);
  CreateDirectoryW((resource_dir() + L"\\UserPlugins").c_str(), nullptr);
  CreateDirectoryW((dir_ / L"temp").c_str(), nullptr);

  stop_event_name_ = L"tavrel-e2e-stop-" + unique;
  // Manual reset and initially unset: once signalled it stays so, and signalling it twice, as
  // request_stop() followed by stop() does, is harmless. It exists before the child starts, so the
  // child can open it by name.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, stop_event_name_.c_str());

  std::map<std::wstring, std::wstring> env = {
      {L"TAVREL_REAPER_SOCK", pipe_},
      {L"TMP", dir_ / L"temp"},
      {L"TEMP", dir_ / L"temp"},
      {L"TAVREL_REAPER_EXT_TEST", options.test_mode ? L"1" : L""},
  };
  // Applied after the defaults above, so a test's own value replaces the pipe, the temporary
  // folder or the test mode switch.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::wstring block = environment_block(env);

  // The launcher's own quoting, which its tests check against CommandLineToArgvW.
  using launcher::quote_argument;
  std::wstring command = quote_argument(sibling(L"reaper-sim.exe")) + L" --dll " +
                         quote_argument(sibling(L"reaper_tavrel.dll")) + L" --resource " +
                         quote_argument(resource_dir()) + L" --stop-event " + quote_argument(stop_event_name_);
  if (options.control) {
    CreateDirectoryW((dir_ / L"control").c_str(), nullptr);
    command += L" --control " + quote_argument(dir_ / L"control");
  }
  for (const auto& arg : options.args) command += L" " + quote_argument(arg);

  // Our own output goes to CTest's pipes; the host must not inherit them (CTest would wait
  // for it as well as for us).
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE own = GetStdHandle(which);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  }
  const HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = inheritable_file(dir_ / L"stdout.txt", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = inheritable_file(dir_ / L"stderr.txt", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // Suspended, so that no code of the child runs before it belongs to the job below. The Unicode
  // flag is required because the block holds wide characters.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  BOOL started = FALSE;
  if (options.elevated) {
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr, &si, &pi);
  } else {
    const HANDLE token = linked_token();
    started = CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                                   &si, &pi);
    CloseHandle(token);
  }
  const DWORD error = GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start reaper-sim.exe: error " + std::to_string(error));

  // The host must not outlive the test, whatever happens to the test.
  job_ = CreateJobObjectW(nullptr, nullptr);
  // Closing the last handle to the job kills the child. Windows closes that handle even when the
  // test program crashes and no destructor runs.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  AssignProcessToJobObject(job_, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
}

// The stop has to come before the handles are closed, since it signals the event and waits on the
// process. It allows 10 seconds here instead of the default 30.
SimProcess::~SimProcess() {
  if (!stopped_) stop(std::chrono::seconds(10));
  if (process_ != nullptr) CloseHandle(process_);
  if (job_ != nullptr) CloseHandle(job_);
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
}

// The log's folder name is derived from the pipe name, and sits in the folder the child was given
// as TMP and TEMP.
std::wstring SimProcess::log_path() const {
  return dir_ / (L"temp\\" + widen(support::log_folder_name(narrow(pipe_))) + L"\\ext.log");
}

bool SimProcess::logged(std::string_view line) const {
  for (const auto& l : log()) {
    if (l == line) return true;
  }
  return false;
}

bool SimProcess::logged_prefix(std::string_view prefix) const {
  for (const auto& l : log()) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

bool SimProcess::wait_log(std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (logged_prefix(prefix)) return true;
    // The log is read once more after the exit, because the child may have written the line
    // between the check above and its end.
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return logged_prefix(prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool SimProcess::wait_listening(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole line must match, including this host's pipe name.
  const std::string listening = "待ち受け: " + narrow(pipe_);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : log()) {
      if (line == listening) return true;
      if (line.starts_with("待ち受けを開けない")) return false;
    }
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The returned ticket is a path without an extension: the first command is control\000000, posted
// as 000000.cmd and answered in 000000.out.
std::wstring SimProcess::post_command(std::string_view command) {
  wchar_t name[32];
  swprintf(name, 32, L"%06d", commands_++);
  const std::wstring ticket = dir_ / (L"control\\" + std::wstring(name));
  // Written outside the control folder and then moved in under its final name, so the host never
  // picks up a half-written command.
  const std::wstring temporary = dir_ / (std::wstring(name) + L".tmp");
  write_file(temporary, command);
  MoveFileExW(temporary.c_str(), (ticket + L".cmd").c_str(), MOVEFILE_REPLACE_EXISTING);
  return ticket;
}

// Gives nullopt when the time runs out or the host exits before a reply file is there.
std::optional<std::string> SimProcess::wait_reply(const std::wstring& ticket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_exists(ticket + L".out")) return read_file(ticket + L".out");
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string SimProcess::command(std::string_view command) {
  return wait_reply(post_command(command)).value_or("(no reply)");
}

// Leaves stopped_ false, so a later stop() or the destructor still waits for the exit.
void SimProcess::request_stop() { SetEvent(stop_event_); }

DWORD SimProcess::stop(std::chrono::milliseconds timeout) {
  // Set first, so the destructor does not repeat the stop.
  stopped_ = true;
  SetEvent(stop_event_);
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    // A host that overruns the timeout ends with this nonzero code, so a caller that expects 0
    // fails.
    TerminateProcess(process_, 0xDEAD);
    // TerminateProcess returns before the process is gone; without this wait the exit code could
    // still read as STILL_ACTIVE.
    WaitForSingleObject(process_, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // Every test ends with the stand-in's word that the extension never misused a host function.
  const std::string out = stdout_text();
  EXPECT_EQ(out.find("reaper-sim: fault:"), std::string::npos) << out;
  return code;
}

}  // namespace tavrel::testing
