#include "pipe_client.h"

#include <windows.h>

#include <algorithm>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

#include "support/handles.h"
#include "support/win_text.h"

namespace tavrel_sim {
namespace {

using Clock = std::chrono::steady_clock;
using tavrel::support::UniqueFile;
using tavrel::support::UniqueHandle;

constexpr DWORD kChunk = 64 * 1024;

DWORD millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

DWORD as_millis(std::chrono::milliseconds d) {
  return static_cast<DWORD>(std::clamp<long long>(d.count(), 0, INFINITE - 1));
}

UniqueHandle manual_event() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
  return UniqueHandle(event);
}

std::expected<UniqueFile, DWORD> connect(const std::wstring& name, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Identification only: a pipe server gets no right to act as us.
    const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      UniqueFile opened(pipe);
      // Any file name opens too; never write a request into a file.
      if (GetFileType(opened.get()) != FILE_TYPE_PIPE) return std::unexpected(static_cast<DWORD>(ERROR_BAD_PIPE));
      return opened;
    }
    const DWORD error = GetLastError();
    const DWORD left = millis_until(deadline);
    if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) || left == 0) return std::unexpected(error);
    if (error == ERROR_PIPE_BUSY) {
      // Returns once an instance is free; another client may still take it first, hence the loop.
      // Between two instances the name can vanish for a moment: the wait then fails at once.
      if (!WaitNamedPipeW(name.c_str(), std::clamp<DWORD>(left, 1, 1000))) Sleep(std::min<DWORD>(left, 5));
    } else {
      Sleep(std::min<DWORD>(left, 10));  // the server has not created its first instance yet
    }
  }
}

// The writer thread's part. Stops early, cancelling a blocked write, once `stop` is set.
void write_request(HANDLE pipe, std::string_view request, std::chrono::milliseconds delay, HANDLE stop, HANDLE done,
                   ExchangeResult& result) {
  if (delay.count() > 0 && WaitForSingleObject(stop, as_millis(delay)) == WAIT_OBJECT_0) {
    if (!request.empty()) result.write_error = ERROR_OPERATION_ABORTED;
    return;
  }
  while (!request.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(request.size(), kChunk));
    if (!WriteFile(pipe, request.data(), chunk, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        result.write_error = error;
        return;
      }
      const HANDLE waits[] = {done, stop};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    }
    DWORD written = 0;
    const bool ok = GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    result.bytes_written += written;
    if (!ok) {
      result.write_error = GetLastError();
      return;
    }
    request.remove_prefix(written);
  }
}

bool is_end_of_stream(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED; }

// The calling thread's part: reads until the server ends the stream, the hang-up time after
// the request was written, or the give-up time.
void read_answer(HANDLE pipe, const ExchangeOptions& options, HANDLE written, Clock::time_point give_up_at,
                 ExchangeResult& result) {
  const UniqueHandle done = manual_event();
  std::vector<char> buffer(kChunk);
  std::optional<Clock::time_point> hang_up_at;
  for (;;) {
    // Also between reads, so that a server that keeps sending cannot hold the client.
    if (options.hang_up_after && !hang_up_at && WaitForSingleObject(written, 0) == WAIT_OBJECT_0) {
      hang_up_at = Clock::now() + *options.hang_up_after;
    }
    const Clock::time_point now = Clock::now();
    if (hang_up_at && *hang_up_at <= now && *hang_up_at < give_up_at) {
      result.hung_up = true;
      return;
    }
    if (give_up_at <= now) {
      result.gave_up = true;
      return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (!ReadFile(pipe, buffer.data(), kChunk, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (is_end_of_stream(error)) {
        result.server_ended = true;
        return;
      }
      if (error != ERROR_IO_PENDING) {
        result.read_error = error;
        return;
      }
      for (;;) {
        const bool hang_up_first = hang_up_at && *hang_up_at < give_up_at;
        const Clock::time_point deadline = hang_up_first ? *hang_up_at : give_up_at;
        const HANDLE waits[] = {done.get(), written};
        const DWORD count = options.hang_up_after && !hang_up_at ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, millis_until(deadline));
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
          hang_up_at = Clock::now() + *options.hang_up_after;
          continue;
        }
        // Time is up. The read may have completed meanwhile; keep what it brought.
        CancelIoEx(pipe, &overlapped);
        DWORD got = 0;
        GetOverlappedResult(pipe, &overlapped, &got, TRUE);
        result.answer.append(buffer.data(), got);
        (hang_up_first ? result.hung_up : result.gave_up) = true;
        return;
      }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
      const DWORD error = GetLastError();
      if (is_end_of_stream(error)) {
        result.server_ended = true;
      } else {
        result.read_error = error;
      }
      return;
    }
    result.answer.append(buffer.data(), got);
  }
}

}  // namespace

ExchangeResult exchange(std::string_view pipe_name, std::string_view request, const ExchangeOptions& options) {
  ExchangeResult result;
  auto pipe = connect(tavrel::support::widen(pipe_name), options.connect_timeout);
  if (!pipe) {
    result.connect_error = pipe.error();
    return result;
  }
  result.connected = true;
  const Clock::time_point give_up_at = Clock::now() + options.give_up_after;

  const UniqueHandle stop = manual_event();
  const UniqueHandle written = manual_event();
  const UniqueHandle write_done = manual_event();
  {
    std::thread writer([&] {
      write_request(pipe->get(), request, options.write_delay, stop.get(), write_done.get(), result);
      SetEvent(written.get());
    });
    // Stop and join the writer on every way out of this block, before the pipe closes and
    // before result is handed back.
    struct JoinWriter {
      std::thread& thread;
      HANDLE stop;
      ~JoinWriter() {
        SetEvent(stop);
        thread.join();
      }
    } join_writer{writer, stop.get()};
    read_answer(pipe->get(), options, written.get(), give_up_at, result);
  }
  return result;
}

}  // namespace tavrel_sim
