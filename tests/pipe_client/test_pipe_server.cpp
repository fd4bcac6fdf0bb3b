#include "test_pipe_server.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "support/handles.h"
#include "support/win_text.h"

namespace tavrel::testing {
namespace {

using support::UniqueFile;
using support::UniqueHandle;

// Waits for an overlapped operation, or cancels it when the server is told to stop.
bool finish_io(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD& count) {
  const HANDLE waits[] = {overlapped.hEvent, stop};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
  return GetOverlappedResult(pipe, &overlapped, &count, TRUE) != FALSE;
}

}  // namespace

std::string unique_pipe_name(std::string_view role) {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\tavrel-pipe-test-" + std::string(role) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

TestPipeServer::TestPipeServer(ServerPlan plan)
    : plan_(std::move(plan)), name_(plan_.name.value_or(unique_pipe_name("server"))) {
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) throw std::runtime_error("CreateEventW failed");
  thread_ = std::thread([this] { run(); });
}

TestPipeServer::~TestPipeServer() {
  SetEvent(stop_);
  thread_.join();
  CloseHandle(stop_);
}

std::optional<Served> TestPipeServer::served(std::size_t index, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait, [&] { return served_.size() > index; })) return std::nullopt;
  return served_[index];
}

void TestPipeServer::run() {
  if (WaitForSingleObject(stop_, static_cast<DWORD>(plan_.create_after.count())) == WAIT_OBJECT_0) return;
  for (int i = 0; i < plan_.connections; ++i) {
    if (!serve_one()) return;
  }
}

bool TestPipeServer::serve_one() {
  const UniqueFile pipe(CreateNamedPipeW(support::widen(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, plan_.max_instances, 65536,
                                         65536, 0, nullptr));
  if (!pipe) return false;
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD count = 0;
  if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (!finish_io(pipe.get(), overlapped, stop_, count)) return false;
    } else if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
      return false;
    }
  }

  // Read the way the extension does: poll, and give up only while nothing is waiting.
  Served served;
  const auto deadline = std::chrono::steady_clock::now() + plan_.request_deadline;
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
      served.client_left = true;
      break;
    }
    if (waiting == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        served.timed_out = true;
        break;
      }
      if (WaitForSingleObject(stop_, 2) == WAIT_OBJECT_0) return false;
      continue;
    }
    const std::size_t room = plan_.read_limit - served.request.size();
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({waiting, buffer.size(), room}));
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    DWORD got = 0;
    const bool read =
        ReadFile(pipe.get(), buffer.data(), wanted, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING;
    if (!read || !finish_io(pipe.get(), overlapped, stop_, got)) {
      served.client_left = true;
      break;
    }
    served.request.append(buffer.data(), got);
    if (buffer.find('\n') < got || served.request.size() >= plan_.read_limit) break;
  }

  if (!served.timed_out && !served.client_left && !plan_.answer.empty()) {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    if (WriteFile(pipe.get(), plan_.answer.data(), static_cast<DWORD>(plan_.answer.size()), nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      if (finish_io(pipe.get(), overlapped, stop_, count)) FlushFileBuffers(pipe.get());
    }
  }
  {
    const std::lock_guard lock(mutex_);
    served_.push_back(std::move(served));
  }
  changed_.notify_all();
  return true;
}

}  // namespace tavrel::testing
