// tavrel-pipe.exe: plays Tavrel's side of one pipe connection to the REAPER extension, for the
// demo, tests and benchmarks. It connects, writes one request, prints the answer as received
// to standard output and exits; diagnostics go to standard error.
//
//   tavrel-pipe [options] REQUEST        send REQUEST and a line feed
//   tavrel-pipe [options] -              the request is standard input (one final line break
//                                        ends it and is not sent twice)
//   tavrel-pipe [options] --hex HEX      send exactly these bytes (for invalid UTF-8)
//   tavrel-pipe [options] --hold MS      connect and write nothing
//
//   --pipe NAME            default: TAVREL_REAPER_SOCK when set and not empty, else
//                          \\.\pipe\tavrel-reaper-<current user SID>, as the extension chooses
//   --raw / --crlf         no final line feed / CR LF instead of LF
//   --delay MS             wait before writing
//   --hold MS              after writing, keep the connection open at most MS ms, then hang up
//   --connect-timeout MS   retry a busy or missing pipe this long (default 5000)
//   --timeout MS           give up on the answer this long after connecting (default 60000)
//
// Exit codes: 0 an answer arrived, 1 connected but no answer, 2 could not connect,
// 3 bad command line or unreadable standard input, 4 an unexpected failure.
#include <fmt/format.h>
#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "pipe_client.h"
#include "server/pipe_name.h"
#include "support/env.h"
#include "support/identity.h"
#include "support/os_error.h"
#include "support/win_text.h"
#include "tool_options.h"

namespace {

enum ExitCode : int { kAnswered = 0, kNoAnswer = 1, kNotConnected = 2, kBadUse = 3, kFailed = 4 };

void write_to(DWORD which, std::string_view bytes) {
  const HANDLE out = GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void say(std::string_view text) { write_to(STD_ERROR_HANDLE, fmt::format("tavrel-pipe: {}\n", text)); }

std::expected<std::string, DWORD> read_standard_input() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return text;  // the writer closed a pipe: end of input
      return std::unexpected(error);
    }
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

std::expected<std::string, std::string> default_pipe() {
  if (const auto sock = tavrel::support::env_var(L"TAVREL_REAPER_SOCK"); sock && !sock->empty()) return *sock;
  const auto sid = tavrel::support::current_user_sid();
  if (!sid) return std::unexpected("the user SID could not be read: " + tavrel::support::os_error(sid.error()));
  return tavrel::server::default_pipe_name(*sid);
}

int run(const std::vector<std::string>& args) {
  const auto options = tavrel_sim::parse_tool_options(args);
  if (!options) {
    say(options.error() + " (see --help)");
    return kBadUse;
  }
  if (options->help) {
    write_to(STD_OUTPUT_HANDLE, tavrel_sim::kToolUsage);
    return kAnswered;
  }

  std::string request;
  if (options->hex) {
    request = *options->hex;
  } else if (options->request == "-") {
    const auto input = read_standard_input();
    if (!input) {
      say("cannot read standard input: " + tavrel::support::os_error(input.error()));
      return kBadUse;
    }
    request = tavrel_sim::frame_request(tavrel_sim::without_final_line_break(*input), options->framing);
  } else if (options->request) {
    request = tavrel_sim::frame_request(*options->request, options->framing);
  }

  std::string pipe;
  if (options->pipe) {
    pipe = *options->pipe;
  } else if (auto chosen = default_pipe()) {
    pipe = *chosen;
  } else {
    say(chosen.error());
    return kNotConnected;
  }

  const tavrel_sim::ExchangeResult result = tavrel_sim::exchange(pipe, request, options->exchange);
  if (!result.connected) {
    say(fmt::format("cannot connect to {}: {}", pipe, tavrel::support::os_error(result.connect_error)));
    return kNotConnected;
  }
  if (result.write_error != 0) {
    say(fmt::format("the server took {} of {} bytes: {}", result.bytes_written, request.size(),
                    tavrel::support::os_error(result.write_error)));
  }
  write_to(STD_OUTPUT_HANDLE, result.answer);
  if (!result.answer.empty()) return kAnswered;

  if (result.server_ended) {
    say("the server ended the connection without an answer");
  } else if (result.hung_up) {
    say(fmt::format("hung up after {} ms without an answer", options->exchange.hang_up_after->count()));
  } else if (result.gave_up) {
    say(fmt::format("no answer within {} ms", options->exchange.give_up_after.count()));
  } else {
    say("reading the answer failed: " + tavrel::support::os_error(result.read_error));
  }
  return kNoAnswer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tavrel::support::narrow(argv[i]));
  try {
    return run(args);
  } catch (const std::exception& e) {
    say(std::string("failed: ") + e.what());
    return kFailed;
  }
}
