/*
 * Runs the launcher as a real process and collects what it writes. Installation fills a temporary
 * folder with the launcher and, if asked, something named tavrel.exe; Process starts a program in
 * a kill-on-close job with its output and error on two pipes. One thread per pipe appends to a
 * Stream under its mutex, and out, err and wait_for_json_line wait on that stream's condition
 * variable. run does start, wait and collect in one call. A test that shares the console calls
 * with_console before it starts a process.
 */
#include "launcher_process.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "launcher/command_line.h"

namespace launcher_test {

std::string utf8(std::wstring_view text) { return tavrel::testing::narrow(text); }

namespace {

// Our own standard output and error are CTest's pipes. Nothing we start (the console host
// included) may inherit them, or CTest waits for that process too before it sees the test end.
void keep_own_output_to_ourselves() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
}

}  // namespace

std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  // GetModuleFileNameW returns the length without the NUL, so the resize trims the buffer to the
  // path. The result has no trailing backslash; callers add one.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\'));
}

Handle inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return Handle(h);
}

// Failures throw because GoogleTest's fatal assertions cannot be used in a constructor.
Installation::Installation(Child child, std::wstring subfolder) : folder_(temp_.path()) {
  if (!subfolder.empty()) {
    folder_ += L"\\" + subfolder;
    if (!CreateDirectoryW(folder_.c_str(), nullptr)) throw std::runtime_error("cannot create " + utf8(folder_));
  }
  const std::wstring bin = bin_folder();
  if (!CopyFileW((bin + L"\\tavrel-cli.exe").c_str(), launcher().c_str(), FALSE)) {
    throw std::runtime_error("cannot copy tavrel-cli.exe");
  }
  // The parameter child hides the method of the same name, hence this->.
  if (child == Child::stand_in && !CopyFileW((bin + L"\\tavrel.exe").c_str(), this->child().c_str(), FALSE)) {
    throw std::runtime_error("cannot copy tavrel.exe");
  }
  // A folder named tavrel.exe is a path that exists but cannot be started.
  if (child == Child::folder) CreateDirectoryW(this->child().c_str(), nullptr);
}

Process::Process(const std::wstring& program, const Options& options) {
  // The variables are set in this process, and the child gets them because CreateProcessW is given
  // no environment of its own. They must live until that call.
  std::vector<std::unique_ptr<tavrel::testing::ScopedEnv>> variables;
  for (const auto& [name, value] : options.environment) {
    variables.push_back(std::make_unique<tavrel::testing::ScopedEnv>(name, value));
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  out_->read.reset(out_read);
  err_->read.reset(err_read);
  // Our copies of the write ends close when the constructor ends. If one stayed open, the reader
  // would never see the end of the pipe and out() would wait its full 30 s.
  const Handle out_write_owner(out_write);
  const Handle err_write_owner(err_write);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  Handle nul;
  HANDLE input = options.input;
  // Three cases: no input handle at all, NUL when the caller chose none, where a read ends at
  // once, or the caller's handle, which must be inheritable.
  if (options.null_input) {
    input = nullptr;
  } else if (input == INVALID_HANDLE_VALUE) {
    nul.reset(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    input = nul.get();
  }

  keep_own_output_to_ourselves();
  job_.reset(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // The launcher's own quoting; the round-trip tests check it against CommandLineToArgvW.
  std::wstring command_line = launcher::build_command_line(program, options.arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  // Without a console to share: no window, as the extension starts it; a null input needs a
  // process without any console, or Wine hands it console handles instead.
  DWORD flags = CREATE_SUSPENDED;
  if (options.null_input) {
    flags |= DETACHED_PROCESS;
  } else if (!options.share_console) {
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION info{};
  // The command line is passed as a writable buffer, as CreateProcessW may change it. TRUE lets
  // the child inherit every inheritable handle of this process, not just the three in startup.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                      &info)) {
    throw std::runtime_error("cannot start " + utf8(program) + ": error " + std::to_string(GetLastError()));
  }
  process_.reset(info.hProcess);
  const Handle thread(info.hThread);
  // The process is still suspended, so it is in the job before it can run or start anything
  // itself.
  AssignProcessToJobObject(job_.get(), info.hProcess);
  ResumeThread(info.hThread);
  // Started last: if something above throws, no running std::thread is left to be destroyed, which
  // would end the whole test program.
  out_reader_ = start_reader(out_);
  err_reader_ = start_reader(err_);
}

Process::~Process() {
  if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
  job_.reset();  // ends whatever else is still in the job
  WaitForSingleObject(process_.get(), 10000);
  // With the job gone the write ends should be closed and both readers finished. A process outside
  // the job can still hold one; joining would then hang, so that reader is detached after 10 s.
  for (auto& [stream, reader] : {std::pair{out_.get(), &out_reader_}, std::pair{err_.get(), &err_reader_}}) {
    std::unique_lock lock(stream->mutex);
    const bool closed = stream->changed.wait_for(lock, 10s, [&] { return stream->closed; });
    lock.unlock();
    if (closed) {
      reader->join();
    } else {
      ADD_FAILURE() << "a process outside the job still holds the output pipe";
      reader->detach();
    }
  }
}

// The thread holds its own shared_ptr, so the Stream outlives the Process if the reader is
// detached. ReadFile fails once the last write end is closed, which ends the loop.
std::thread Process::start_reader(std::shared_ptr<Stream> stream) {
  return std::thread([stream] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(stream->read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      const std::lock_guard lock(stream->mutex);
      stream->text.append(buffer, got);
      stream->changed.notify_all();
    }
    const std::lock_guard lock(stream->mutex);
    stream->closed = true;
    stream->changed.notify_all();
  });
}

// Waits for the program alone; its output may still be on the way. On a timeout the process keeps
// running.
std::optional<DWORD> Process::wait(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

std::optional<nlohmann::json> Process::wait_for_json_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(out_->mutex);
  std::optional<nlohmann::json> found;
  // The condition is checked again after each piece of output. A half-written line is left out:
  // after {"a":1}, a line break and {"b", the first object is found. A closed pipe ends the wait
  // early, as nothing more can come.
  out_->changed.wait_for(lock, limit, [&] {
    const std::size_t last = out_->text.rfind('\n');  // complete lines only
    if (last != std::string::npos) found = last_json_line(out_->text.substr(0, last));
    return found.has_value() || out_->closed;
  });
  return found;
}

// Returns only when each holder of the write end is gone or 30 s have passed; after a timeout it
// gives what has arrived, without a failure.
std::string Process::wait_closed(Stream& stream) {
  std::unique_lock lock(stream.mutex);
  stream.changed.wait_for(lock, 30s, [&] { return stream.closed; });
  return stream.text;
}

std::string Process::out() { return wait_closed(*out_); }
std::string Process::err() { return wait_closed(*err_); }

// If the program does not end in time, the destructor of process terminates it.
Result run(const std::wstring& program, const Options& options) {
  Process process(program, options);
  const std::optional<DWORD> code = process.wait();
  if (!code) {
    ADD_FAILURE() << utf8(program) << " did not end within 30 s";
    return {};
  }
  return {*code, process.out(), process.err()};
}

namespace {
// Ctrl+C sent to the console reaches this process too; TRUE keeps the default handler from ending
// the test.
BOOL WINAPI keep_running(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }
}  // namespace

void with_console() {
  // The static runs this once per process; later calls only check the stored result. FreeConsole
  // comes first because AllocConsole fails while a console is attached.
  static const bool done = [] {
    // ctest starts us without a console; GenerateConsoleCtrlEvent needs one. Our own output
    // keeps going where it went, whatever AllocConsole does to the standard handles.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    keep_own_output_to_ourselves();
    FreeConsole();
    const bool allocated = AllocConsole() != 0;
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetConsoleCtrlHandler(&keep_running, TRUE);
    return allocated;
  }();
  ASSERT_TRUE(done) << "AllocConsole failed";
}

// Walks back from the end one line at a time and returns the first object it meets, skipping text
// and bare values. For "{}\nabc\n" it tries the empty rest, then "abc", then "{}". The false
// argument makes parse return a discarded value instead of throwing.
std::optional<nlohmann::json> last_json_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded() && value.is_object()) return value;
    if (start == std::string::npos) break;
    end = start;
  }
  return std::nullopt;
}

}  // namespace launcher_test
