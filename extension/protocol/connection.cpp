#include "protocol/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/after_answer.h"
#include "protocol/answer.h"
#include "protocol/envelope.h"
#include "support/clock.h"
#include "support/guard.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/precise_sleep.h"
#include "support/utf8.h"

namespace tavrel::protocol {
namespace {

constexpr std::chrono::seconds kFirstByteDeadline{5};
constexpr std::chrono::microseconds kPoll{2000};

std::atomic<OperationsFn> g_operations{nullptr};
std::atomic<long long> g_answer_deadline_ms{std::chrono::milliseconds(kAnswerDeadline).count()};

// The bytes of requests being read or handled, over all connections. Never destroyed: the
// connection threads may outlive the unload.
struct RequestBudget {
  std::mutex mutex;
  std::size_t used = 0;
  std::size_t limit = kRequestBudgetBytes;
};
RequestBudget& budget() {
  static auto* const record = new RequestBudget;
  return *record;
}

// As much of bytes as the budget has room for; 0 when it has none.
std::size_t reserve_up_to(std::size_t bytes) {
  RequestBudget& b = budget();
  const std::lock_guard lock(b.mutex);
  const std::size_t granted = b.used < b.limit ? std::min(bytes, b.limit - b.used) : 0;
  b.used += granted;
  return granted;
}

// What this connection holds of the budget; given back when the connection ends.
class Reservation {
 public:
  Reservation() = default;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { release(); }
  void add(std::size_t bytes) { bytes_ += bytes; }
  void release() {
    if (bytes_ == 0) return;
    RequestBudget& b = budget();
    const std::lock_guard lock(b.mutex);
    b.used -= std::exchange(bytes_, 0);
  }

 private:
  std::size_t bytes_ = 0;
};

// The client closed its end: everything it wrote has been read. A client that left before the
// server connected may be reported as not connected (233) or closing (232) instead of broken.
bool client_gone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// Collects bytes up to and including the first line feed, the end of the stream or the
// limit. The pipe is polled so that no overlapped I/O is needed; the deadline is consulted
// only while nothing is waiting, so a request that keeps arriving is read to its end.
std::expected<std::string, std::string> read_line(HANDLE pipe, Reservation& reservation) {
  const support::Instant deadline = support::monotonic_now() + kFirstByteDeadline;
  bool waiting_for_room = false;
  support::Instant room_deadline{};
  support::PreciseSleeper sleeper;
  std::string data;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      const DWORD error = GetLastError();
      if (client_gone(error)) return data;
      return std::unexpected(support::os_error(error));
    }
    if (waiting > 0) {
      // Many large requests at once wait for memory instead of taking it all; the client's
      // writes wait in the pipe meanwhile. A request's first bytes need no room.
      const std::size_t chunk = std::min<std::size_t>({waiting, kReadChunk, kMaxRequestBytes - data.size()});
      const std::size_t free =
          data.size() < kBytesWithoutBudget ? std::min(chunk, kBytesWithoutBudget - data.size()) : 0;
      const std::size_t reserved = free < chunk ? reserve_up_to(chunk - free) : 0;
      const auto want = static_cast<DWORD>(free + reserved);
      if (want == 0) {
        const support::Instant now = support::monotonic_now();
        if (!waiting_for_room) room_deadline = now + kBudgetWait;
        waiting_for_room = true;
        if (now >= room_deadline) return std::unexpected("too many large requests at once");
        sleeper.sleep(kPoll);
        continue;
      }
      reservation.add(reserved);
      waiting_for_room = false;
      DWORD got = 0;
      if (!ReadFile(pipe, buffer.data(), want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (client_gone(error)) return data;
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

std::expected<void, DWORD> write_all(HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return std::unexpected(GetLastError());
    }
    bytes.remove_prefix(written);  // a short write is continued
  }
  return {};
}

// A client that never reads its answer would hold the write (or the flush, which waits until
// the client has read everything) and this thread forever. A thread-pool timer cancels the
// blocking call when the deadline passes.
class AnswerDeadline {
 public:
  explicit AnswerDeadline(std::chrono::milliseconds after) {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, THREAD_TERMINATE, FALSE,
                         0)) {
      return;
    }
    thread_.reset(self);
    timer_ = CreateThreadpoolTimer(&AnswerDeadline::expired, this, nullptr);
    if (timer_ == nullptr) return;
    // Relative due time, in 100-nanosecond units.
    const long long due = -std::chrono::duration_cast<std::chrono::nanoseconds>(after).count() / 100;
    FILETIME when{static_cast<DWORD>(due & 0xFFFFFFFF), static_cast<DWORD>(static_cast<unsigned long long>(due) >> 32)};
    SetThreadpoolTimer(timer_, &when, 0, 0);
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;
  ~AnswerDeadline() {
    if (timer_ == nullptr) return;
    SetThreadpoolTimer(timer_, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer_, TRUE);  // no cancel may reach a later call
    CloseThreadpoolTimer(timer_);
  }
  bool passed() const { return passed_.load(); }

 private:
  static void CALLBACK expired(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
    auto* self = static_cast<AnswerDeadline*>(context);
    self->passed_.store(true);
    CancelSynchronousIo(self->thread_.get());
  }

  support::UniqueHandle thread_;
  PTP_TIMER timer_ = nullptr;
  std::atomic<bool> passed_{false};
};

// What the operation left for after its answer runs once the answer is in the pipe: the client
// can read it meanwhile, and the flush then waits for the client as before.
std::expected<void, std::string> deliver(HANDLE pipe, std::string_view answer, AfterAnswer& after) {
  const AnswerDeadline deadline(std::chrono::milliseconds(g_answer_deadline_ms.load()));
  auto written = write_all(pipe, answer);
  after.run();
  if (written && !FlushFileBuffers(pipe)) written = std::unexpected(GetLastError());
  if (written) return {};
  if (deadline.passed()) return std::unexpected("the answer was not read in time");
  return std::unexpected(support::os_error(written.error()));
}

}  // namespace

void set_answer_deadline(std::chrono::milliseconds after) {
  g_answer_deadline_ms.store((after.count() > 0 ? after : std::chrono::milliseconds(kAnswerDeadline)).count());
}

void set_request_budget(std::size_t bytes) {
  RequestBudget& b = budget();
  const std::lock_guard lock(b.mutex);
  b.limit = bytes != 0 ? bytes : kRequestBudgetBytes;
}

std::size_t request_budget_in_use() {
  RequestBudget& b = budget();
  const std::lock_guard lock(b.mutex);
  return b.used;
}

namespace {

// Handles one request line; calls parsed() once the line is read and no longer needed.
using Handler = std::function<std::string(std::string_view line, const std::function<void()>& parsed)>;

void serve(support::UniqueFile pipe, const Handler& handle, bool client_left = false) {
  Reservation reservation;  // held while the request is read and parsed
  auto line = read_line(pipe.get(), reservation);
  if (line && line->empty()) return;  // connected and left: no answer, nothing to log
  if (line && !support::is_valid_utf8(*line)) line = std::unexpected("stream did not contain valid UTF-8");
  if (!line) {
    support::log_fmt("接続の処理に失敗: {}", line.error());
    return;
  }

  // Work the operation leaves for after its answer runs on every way out from here.
  AfterAnswer after([](std::string_view text) { support::log_fmt("要求の処理で panic を止めた: {}", text); });
  std::string answer;
  // What the operation then holds is its own: the line and its budget go before it runs.
  const std::function<void()> parsed = [&] {
    *line = std::string();
    reservation.release();
  };
  support::guard([&] { answer = handle(*line, parsed); },
                 [&](std::string_view text) {
                   support::log_fmt("要求の処理で panic を止めた: {}", text);
                   answer = error_answer(ErrorCode::Internal, "internal error: " + std::string(text));
                 });

  if (client_left) {
    support::log_fmt("接続の処理に失敗: {}", support::os_error(ERROR_NO_DATA));
    return;
  }
  answer.push_back('\n');
  if (auto delivered = deliver(pipe.get(), answer, after); !delivered) {
    support::log_fmt("接続の処理に失敗: {}", delivered.error());
  }
}

}  // namespace

void set_operations(OperationsFn operations) { g_operations.store(operations); }

void serve_connection(support::UniqueFile pipe, bool client_left) {
  serve(
      std::move(pipe),
      [](std::string_view line, const std::function<void()>& parsed) {
        const OperationsFn operations = g_operations.load();
        if (operations == nullptr) return error_answer(ErrorCode::Internal, "internal error: no operations");
        return handle_line(line, operations, /*valid_utf8=*/true, parsed);  // serve checked it
      },
      client_left);
}

void serve_connection(support::UniqueFile pipe, const Dispatcher& dispatch) {
  serve(std::move(pipe), [&dispatch](std::string_view line, const std::function<void()>& parsed) {
    return handle_request(line, dispatch, parsed);
  });
}

}  // namespace tavrel::protocol
