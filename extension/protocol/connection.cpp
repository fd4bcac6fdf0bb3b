#include "protocol/connection.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "protocol/answer.h"
#include "protocol/dispatch.h"
#include "protocol/envelope.h"
#include "support/clock.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/precise_sleep.h"
#include "support/utf8.h"

namespace tavrel::protocol {
namespace {

constexpr std::chrono::seconds kFirstByteDeadline{5};
constexpr std::chrono::microseconds kPoll{2000};

// Collects bytes up to and including the first line feed, the end of the stream or the
// limit. The pipe is polled so that no overlapped I/O is needed; the deadline is consulted
// only while nothing is waiting, so a request that keeps arriving is read to its end.
std::expected<std::string, std::string> read_line(HANDLE pipe) {
  const support::Instant deadline = support::monotonic_now() + kFirstByteDeadline;
  support::PreciseSleeper sleeper;
  std::string data;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return data;
      return std::unexpected(support::os_error(error));
    }
    if (waiting > 0) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>({waiting, kReadChunk, kMaxRequestBytes - data.size()}));
      DWORD got = 0;
      if (!ReadFile(pipe, buffer.data(), want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return data;
        return std::unexpected(support::os_error(error));
      }
      const std::size_t before = data.size();
      data.append(buffer.data(), got);
      if (const auto feed = data.find('\n', before); feed != std::string::npos) {
        data.resize(feed + 1);  // bytes after the first line are ignored
        return data;
      }
      if (data.size() >= kMaxRequestBytes) return data;
      continue;
    }
    if (support::monotonic_now() >= deadline) return std::unexpected("the request did not arrive in time");
    sleeper.sleep(kPoll);
  }
}

std::expected<void, std::string> write_all(HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return std::unexpected(support::last_os_error());
    }
    bytes.remove_prefix(written);  // a short write is continued
  }
  return {};
}

}  // namespace

void serve_connection(support::UniqueFile pipe) { serve_connection(std::move(pipe), &dispatch_op); }

void serve_connection(support::UniqueFile pipe, const Dispatcher& dispatch) {
  auto line = read_line(pipe.get());
  if (line && line->empty()) return;  // connected and left: no answer, nothing to log
  if (line && !support::is_valid_utf8(*line)) line = std::unexpected("stream did not contain valid UTF-8");
  if (!line) {
    support::log_fmt("接続の処理に失敗: {}", line.error());
    return;
  }

  std::string answer;
  support::guard([&] { answer = handle_request(*line, dispatch); },
                 [&](std::string_view text) {
                   support::log_fmt("要求の処理で panic を止めた: {}", text);
                   answer = error_answer(ErrorCode::Internal, "internal error: " + std::string(text));
                 });

  answer.push_back('\n');
  auto written = write_all(pipe.get(), answer);
  if (written && !FlushFileBuffers(pipe.get())) written = std::unexpected(support::last_os_error());
  if (!written) support::log_fmt("接続の処理に失敗: {}", written.error());
}

}  // namespace tavrel::protocol
