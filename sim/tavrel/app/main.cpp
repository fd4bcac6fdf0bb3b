// tavrel.exe, the stand-in for the Tavrel application: a console program that tests place
// beside tavrel-cli.exe. It does what a small script tells it.
//
// Where the script comes from (first found):
//   TAVREL_SIM_SCRIPT       the script text itself, lines separated by line feeds
//   TAVREL_SIM_SCRIPT_FILE  the path of a UTF-8 script file
//   neither                 the script "report"
//
// Lines: leading blanks are ignored, a trailing carriage return is dropped, empty lines and
// lines starting with # are skipped. Commands before the first "on" line always run. Each
// "on PATTERN" line starts a block; the first block whose pattern matches the arguments runs
// up to the next "on", and no other block runs. A pattern is words separated by blanks: a word
// matches an equal argument, * matches any one argument, and ... as the last word matches any
// number of further arguments (none included). "on" alone matches an empty argument list.
// When the script runs out, the exit code is 0.
//
// In the operands of record, print, eprint, flood, spawn, delete and rmdir, {argN} stands for the
// N-th argument (1 = the first after the program name; empty when missing), {argN:json} for
// the same escaped for use inside a JSON string, {argN:dir} for its folder (the text before
// its last \ or /). Other braces stay as they are.
//
// Commands:
//   report              one line to stdout: {"args":[...],"env":{"TAVREL_CLI_RELAY":v,
//                       "TAVREL_CLI_STDIN_TTY":v},"pid":N,"spawned":[pids]}; v is the
//                       variable's text or null when unset; keys in this (sorted) order
//   record PATH         appends that same line to the file PATH (created when missing)
//   print TEXT          TEXT (everything after the one blank that follows "print", byte for
//                       byte) and a line feed to stdout
//   eprint TEXT         the same to stderr
//   bytes HEX           raw bytes to stdout, as pairs of hex digits (blanks allowed), nothing
//                       added: invalid UTF-8, a missing final line feed, CR LF endings
//   exit CODE           ends now with CODE: decimal, negative decimal (taken as 32-bit two's
//                       complement) or 0x hexadecimal, e.g. 3, 300, 0xC000013A, -1
//   sleep MS            sleeps MS milliseconds
//   ctrlc ignore        Ctrl+C and Ctrl+Break are caught and ignored
//   ctrlc exit CODE [MS]  on Ctrl+C or Ctrl+Break: waits MS milliseconds (default 0), then
//                       exits with CODE
//   ctrlc default       the system's default again (the process ends)
//   spawn COMMAND       starts a grandchild that keeps running on its own: this same program,
//                       with no console, no inherited handles and the one-line script COMMAND
//                       (e.g. "spawn sleep 60000"); its pid joins "spawned" in report
//   delete PATH         deletes a file; rmdir PATH removes an empty folder (a failure is
//                       noted on stderr and the script goes on)
//   repeat N COMMAND    runs COMMAND N times
//   flood TEXT          TEXT and a line feed to stdout again and again, without a pause, from
//                       four threads at once, until the writes fail (the reader went away);
//                       the script then goes on
//   handle N            one line to stdout: {"handle":N,"open":b}, whether the handle value N
//                       (decimal or 0x hexadecimal) names an open handle in this process
//   send PIPE PAYLOAD   as Tavrel sends sounds: asks the extension on the pipe PIPE for its
//                       "capabilities", takes out of the JSON PAYLOAD the additions it does not
//                       list (each named on stderr: "tavrel-sim: send: left out items[0].notes")
//                       and sends it; prints the answer line. A mode it does not list is not
//                       sent at all: {"refused":TEXT} instead.
//
// A script that does not parse: "tavrel-sim: line N: ..." on stderr, exit code 99.
//
// Example, answering the extension's commands:
//   record C:\tmp\calls.jsonl
//   on probe files *
//     exit 4
//   on show similar * --delete-source --delete-source-dir
//     print {"ok":true,"result":{"warnings":["clipped"]}}
//     delete {arg3}
//     rmdir {arg3:dir}
//   on show sound *
//     print {"ok":false,"error":{"code":"notFound","message":"not in the library"}}
//     exit 2
//   on ...
//     exit 3
// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "additions.h"
#include "pipe_client.h"
#include "script.h"

namespace tavrel_sim {
namespace {

constexpr int kScriptError = 99;

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const noexcept { LocalFree(p); }
};

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::optional<std::wstring> env(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return value;
}

// False when the bytes could not all be written.
bool write(DWORD which, std::string_view bytes) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Big writes from several threads at once, so that a write is always waiting: a reader that
// reads "until the pipe is empty" never gets there.
void flood(const std::string& line) {
  constexpr std::size_t kBlock = 256 * 1024;
  constexpr int kWriters = 4;
  std::string block;
  while (block.size() < kBlock) block += line;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&block] {
      while (write(STD_OUTPUT_HANDLE, block)) {
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The arguments as the real application would see them: CommandLineToArgvW's rules.
std::vector<std::string> own_arguments() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.push_back(narrow(argv.get()[i]));
  return arguments;
}

// Ctrl+C behaviour, read by the handler thread.
std::atomic<int> ctrlc_mode{0};  // 0 ignore, 1 exit
std::atomic<std::int64_t> ctrlc_code{0};
std::atomic<std::int64_t> ctrlc_delay{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (ctrlc_mode.load() == 1) {
    Sleep(static_cast<DWORD>(ctrlc_delay.load()));
    ExitProcess(static_cast<UINT>(ctrlc_code.load()));
  }
  return TRUE;
}

class Runner {
 public:
  explicit Runner(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  // Runs commands; returns the exit code when one of them ends the program.
  std::optional<std::uint32_t> run(const std::vector<Command>& commands) {
    for (const Command& command : commands) {
      if (const auto code = run_one(command)) return code;
    }
    return std::nullopt;
  }

 private:
  std::string report_line() const {
    nlohmann::json spawned = nlohmann::json::array();
    for (const DWORD pid : spawned_) spawned.push_back(pid);
    nlohmann::json variables = nlohmann::json::object();
    for (const wchar_t* name : {L"TAVREL_CLI_RELAY", L"TAVREL_CLI_STDIN_TTY"}) {
      const auto value = env(name);
      variables[narrow(name)] = value ? nlohmann::json(narrow(*value)) : nlohmann::json(nullptr);
    }
    const nlohmann::json line = {
        {"args", arguments_}, {"env", variables}, {"pid", GetCurrentProcessId()}, {"spawned", spawned}};
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }

  void note(std::string_view what, const std::string& path) {
    write(STD_ERROR_HANDLE,
          "tavrel-sim: " + std::string(what) + " " + path + " failed (error " + std::to_string(GetLastError()) + ")\n");
  }

  void record(const std::string& path) {
    const UniqueHandle file(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return note("record", path);
    const std::string line = report_line();
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  void spawn(const std::string& command) {
    // The grandchild's environment: ours, with the one-line script in place of any other.
    std::wstring block;
    {
      const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> current(GetEnvironmentStringsW(),
                                                                                 &FreeEnvironmentStringsW);
      for (const wchar_t* p = current.get(); p && *p; p += wcslen(p) + 1) {
        const std::wstring_view entry(p);
        if (entry.starts_with(L"TAVREL_SIM_SCRIPT=") || entry.starts_with(L"TAVREL_SIM_SCRIPT_FILE=")) continue;
        block.append(entry);
        block.push_back(L'\0');
      }
    }
    block += L"TAVREL_SIM_SCRIPT=" + widen(command);
    block.push_back(L'\0');
    block.push_back(L'\0');
    const std::wstring program = own_path();
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
      return note("spawn", command);
    }
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    spawned_.push_back(info.dwProcessId);
  }

  void send(const std::string& operand) {
    const std::string pipe = operand.substr(0, operand.find(' '));
    auto payload = nlohmann::json::parse(operand.substr(operand.find(' ') + 1), nullptr, false);
    const auto capabilities = tavrel_sim::exchange(pipe, R"({"v":1,"op":"capabilities"})" "\n");
    const GuardedSend guarded = keep_listed_additions(std::move(payload), features_of(capabilities.answer));
    for (const std::string& member : guarded.dropped) write(STD_ERROR_HANDLE, "tavrel-sim: send: left out " + member + "\n");
    if (guarded.refused) {
      write(STD_OUTPUT_HANDLE, nlohmann::json({{"refused", *guarded.refused}}).dump() + "\n");
      return;
    }
    const nlohmann::json request = {{"v", 1}, {"op", "send"}, {"payload", guarded.payload}};
    const auto answer = tavrel_sim::exchange(pipe, request.dump() + "\n");
    write(STD_OUTPUT_HANDLE, answer.answer.empty() ? "(no answer)\n" : answer.answer);
  }

  std::optional<std::uint32_t> run_one(const Command& c) {
    using K = Command::Kind;
    switch (c.kind) {
      case K::report:
        write(STD_OUTPUT_HANDLE, report_line());
        break;
      case K::handle: {
        DWORD flags = 0;
        const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(c.number)), &flags);
        write(STD_OUTPUT_HANDLE,
              "{\"handle\":" + std::to_string(c.number) + ",\"open\":" + (open ? "true" : "false") + "}\n");
        break;
      }
      case K::record:
        record(expand(c.text, arguments_));
        break;
      case K::print:
        write(STD_OUTPUT_HANDLE, expand(c.text, arguments_) + "\n");
        break;
      case K::eprint:
        write(STD_ERROR_HANDLE, expand(c.text, arguments_) + "\n");
        break;
      case K::bytes:
        write(STD_OUTPUT_HANDLE, c.raw);
        break;
      case K::exit:
        return static_cast<std::uint32_t>(c.number);
      case K::sleep:
        Sleep(static_cast<DWORD>(c.number));
        break;
      case K::ctrlc:
        if (c.ctrlc == Command::CtrlC::system_default) {
          SetConsoleCtrlHandler(&on_console_event, FALSE);
        } else {
          ctrlc_code = c.number;
          ctrlc_delay = c.delay;
          ctrlc_mode = c.ctrlc == Command::CtrlC::exit ? 1 : 0;
          SetConsoleCtrlHandler(&on_console_event, TRUE);
        }
        break;
      case K::spawn:
        spawn(expand(c.text, arguments_));
        break;
      case K::remove_file: {
        const std::string path = expand(c.text, arguments_);
        if (!DeleteFileW(widen(path).c_str())) note("delete", path);
        break;
      }
      case K::remove_dir: {
        const std::string path = expand(c.text, arguments_);
        if (!RemoveDirectoryW(widen(path).c_str())) note("rmdir", path);
        break;
      }
      case K::flood:
        flood(expand(c.text, arguments_) + "\n");
        break;
      case K::send:
        send(expand(c.text, arguments_));
        break;
      case K::repeat:
        for (std::int64_t i = 0; i < c.number; ++i) {
          if (const auto code = run(c.repeated)) return code;
        }
        break;
    }
    return std::nullopt;
  }

  std::vector<std::string> arguments_;
  std::vector<DWORD> spawned_;
};

std::optional<std::string> script_text() {
  if (const auto inline_script = env(L"TAVREL_SIM_SCRIPT")) return narrow(*inline_script);
  const auto file = env(L"TAVREL_SIM_SCRIPT_FILE");
  if (!file) return std::string("report");
  const UniqueHandle handle(
      CreateFileW(file->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

int run_main() {
  const std::optional<std::string> text = script_text();
  if (!text) {
    write(STD_ERROR_HANDLE, "tavrel-sim: cannot read the script file\n");
    return kScriptError;
  }
  const auto script = parse_script(*text);
  if (!script) {
    write(STD_ERROR_HANDLE, "tavrel-sim: " + script.error() + "\n");
    return kScriptError;
  }
  const std::vector<std::string> arguments = own_arguments();
  Runner runner(arguments);
  if (const auto code = runner.run(script->always)) return static_cast<int>(*code);
  for (const Block& block : script->blocks) {
    if (!pattern_matches(block.pattern, arguments)) continue;
    if (const auto code = runner.run(block.commands)) return static_cast<int>(*code);
    break;
  }
  return 0;
}

}  // namespace
}  // namespace tavrel_sim

int wmain() { return tavrel_sim::run_main(); }
