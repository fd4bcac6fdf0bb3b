#include "server/endpoint.h"

#include <sddl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/state.h"
#include "protocol/connection.h"
#include "server/pipe_name.h"
#include "support/clock.h"
#include "support/guard.h"
#include "support/handles.h"
#include "support/identity.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/threads.h"
#include "support/win_text.h"

namespace tavrel::server {
namespace {

constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kBufferSize = 65536;

// The seams' current functions; plain atomics, read by the accept thread each round.
std::atomic<CreateNamedPipeFn> g_create_first{&CreateNamedPipeW};
std::atomic<CreateNamedPipeFn> g_create_next{&CreateNamedPipeW};
std::atomic<ConnectFn> g_connect{&ConnectNamedPipe};
std::atomic<ThreadStarter> g_start_thread{&support::start_thread};
std::atomic<ElevationSource> g_elevation{&support::process_elevated};

// The endpoint's shared state. Never destroyed: the accept and retry threads outlive the
// unload and read it until the process ends.
struct EndpointState {
  std::mutex mutex;
  std::optional<std::string> listening;  // set once, the first time an open succeeds
};
EndpointState& endpoint_state() {
  static auto* const record = new EndpointState;
  return *record;
}

void set_listening(const std::string& name) {
  EndpointState& state = endpoint_state();
  const std::lock_guard lock(state.mutex);
  if (!state.listening) state.listening = name;
}

// Owned by the accept thread for the rest of the process.
struct EndpointRecord {
  std::wstring name;
  support::UniqueLocal descriptor;
  SECURITY_ATTRIBUTES attributes{};
  support::UniqueFile current;  // the instance waiting for a client
};

bool name_in_use(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY; }

// The connections being served, as a semaphore's free count. Never destroyed, like the threads
// that take and give back its slots.
HANDLE connection_slots() {
  static const HANDLE slots = CreateSemaphoreW(nullptr, kMaxConnections, kMaxConnections, nullptr);
  return slots;
}

// One slot, given back when this goes: with the connection's thread, or at once when none starts.
class ConnectionSlot {
 public:
  // Waits for a free slot; without the semaphore (it could not be made) there is no limit.
  static ConnectionSlot wait() {
    const HANDLE slots = connection_slots();
    if (slots == nullptr || WaitForSingleObject(slots, INFINITE) != WAIT_OBJECT_0) return ConnectionSlot(nullptr);
    return ConnectionSlot(slots);
  }
  ConnectionSlot(ConnectionSlot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (slots_ != nullptr) ReleaseSemaphore(slots_, 1, nullptr);
  }

 private:
  explicit ConnectionSlot(HANDLE slots) : slots_(slots) {}
  HANDLE slots_;
};

support::UniqueFile create_next_instance(EndpointRecord& record) {
  return support::UniqueFile(g_create_next.load()(record.name.c_str(), PIPE_ACCESS_DUPLEX, kPipeMode,
                                                  PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0,
                                                  &record.attributes));
}

// One client: wait for it, put the next instance in place, hand the client to its thread.
void accept_one(EndpointRecord& record) {
  // A client may connect to the waiting instance meanwhile; it is served once a slot is free.
  ConnectionSlot slot = ConnectionSlot::wait();
  BOOL connected = g_connect.load()(record.current.get(), nullptr);
  const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
  // The client was quicker (535), or even wrote its request and left before this call (232):
  // what it wrote is still in the pipe, and the request runs though its answer cannot arrive.
  const bool client_left = !connected && error == ERROR_NO_DATA;
  if (!connected && (error == ERROR_PIPE_CONNECTED || client_left)) connected = TRUE;

  // A waiting instance again as soon as possible, before the connection is looked at.
  support::UniqueFile next;
  for (;;) {
    next = create_next_instance(record);
    if (next) break;
    support::log_fmt("次の待ち受けを作れない (1 秒後にやり直す): {}", support::last_os_error());
    support::sleep_for(std::chrono::seconds(1));
  }
  support::UniqueFile client = std::exchange(record.current, std::move(next));

  if (connected) {
    auto started = g_start_thread.load()(L"reaper_tavrel-conn",
                                         [pipe = std::move(client), client_left, slot = std::move(slot)]() mutable {
                                           protocol::serve_connection(std::move(pipe), client_left);
                                         });
    // When the thread cannot start, the handle went down with the job: the client sees
    // the pipe end without an answer.
    if (!started) support::log_fmt("接続のスレッドを作れない: {}", support::os_error(started.error()));
  } else {
    support::log_fmt("ConnectNamedPipe に失敗: {}", support::os_error(error));
  }
}

[[noreturn]] void accept_loop(std::unique_ptr<EndpointRecord> record) {
  for (;;) {
    // A failure in one round (no memory for a thread, say) must not end the endpoint for the
    // rest of the session: log it and serve the next client.
    const bool completed = support::guard(
        [&] { accept_one(*record); },
        [](std::string_view text) { support::log_fmt("待ち受けの繰り返しで panic を止めた (続ける): {}", text); });
    if (!completed) support::sleep_for(std::chrono::milliseconds(100));  // no busy loop if it keeps failing
  }
}

void retry_open(const std::string& name) {
  const support::Instant deadline = support::monotonic_now() + kRetryFor;
  for (;;) {
    support::sleep_for(kRetryStep);
    const auto opened = open_endpoint(name);
    if (opened) {
      set_listening(name);
      support::log_fmt("待ち受け (作り直しで): {}", name);
      return;
    }
    const DWORD error = opened.error();
    if (name_in_use(error) && support::monotonic_now() < deadline) continue;
    core::set_endpoint_problem(name_in_use(error) ? std::string("another REAPER is connected")
                                                  : "cannot open " + name + ": " + support::os_error(error));
    support::log_fmt("待ち受けを開けない (作り直しても名前が空かない): {}: {}", name, support::os_error(error));
    return;
  }
}

}  // namespace

std::expected<void, DWORD> open_endpoint(const std::string& pipe_name) {
  auto sid = support::current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  auto record = std::make_unique<EndpointRecord>();
  record->name = support::widen(pipe_name);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(support::widen(pipe_sddl(*sid)).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(GetLastError());
  }
  record->descriptor.reset(descriptor);
  record->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  record->attributes.lpSecurityDescriptor = descriptor;
  record->attributes.bInheritHandle = FALSE;

  const HANDLE first =
      g_create_first.load()(record->name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, kPipeMode,
                            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &record->attributes);
  if (first == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  record->current.reset(first);

  auto started = support::start_thread(L"reaper_tavrel-accept",
                                       [record = std::move(record)]() mutable { accept_loop(std::move(record)); });
  if (!started) return std::unexpected(started.error());
  return {};
}

void start_endpoint(const std::string& pipe_name) {
  const auto elevated = g_elevation.load()();
  if (!elevated || *elevated) {
    core::set_endpoint_problem(std::string(kElevatedText));
    support::log_fmt("待ち受けを開けない: {}", kElevatedText);
    return;
  }
  const auto opened = open_endpoint(pipe_name);
  if (opened) {
    set_listening(pipe_name);
    support::log_fmt("待ち受け: {}", pipe_name);
    return;
  }
  const DWORD error = opened.error();
  if (!name_in_use(error)) {
    support::log_fmt("待ち受けを開けない: {}: {}", pipe_name, support::os_error(error));
    return;
  }
  auto started = support::start_thread(L"reaper_tavrel-retry", [pipe_name] { retry_open(pipe_name); });
  if (!started) {
    support::log_fmt("待ち受けを開けない: thread: {}", support::os_error(started.error()));
    return;
  }
  support::log_fmt("待ち受けを開けない: {} is in use; retrying for {} s ({})", pipe_name, kRetryFor.count(),
                   support::os_error(error));
}

std::optional<std::string> listening_pipe_name() {
  EndpointState& state = endpoint_state();
  const std::lock_guard lock(state.mutex);
  return state.listening;
}

void set_first_instance_creator(CreateNamedPipeFn create) {
  g_create_first.store(create != nullptr ? create : &CreateNamedPipeW);
}

void set_next_instance_creator(CreateNamedPipeFn create) {
  g_create_next.store(create != nullptr ? create : &CreateNamedPipeW);
}

void set_connect(ConnectFn connect) { g_connect.store(connect != nullptr ? connect : &ConnectNamedPipe); }

void set_thread_starter(ThreadStarter start) {
  g_start_thread.store(start != nullptr ? start : &support::start_thread);
}

void set_elevation_source(ElevationSource source) {
  g_elevation.store(source != nullptr ? source : &support::process_elevated);
}

}  // namespace tavrel::server
