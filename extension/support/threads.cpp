#include "support/threads.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "support/guard.h"
#include "support/handles.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/win_text.h"

namespace tavrel::support {
namespace {

struct ThreadStart {
  std::wstring description;
  std::move_only_function<void()> body;
};

void run_body(ThreadStart& start) {
  if (!start.description.empty()) describe_current_thread(start.description);
  guard(start.body,
        [&](std::string_view text) { log_fmt("スレッド {} で panic を止めた: {}", narrow(start.description), text); });
}

DWORD WINAPI thread_main(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  run_body(*start);
  return 0;
}

// The long-lived workers: started when a job finds none idle (at most kMaxWorkers), then kept
// waiting for the next, so that handing work over costs a queued job, not a thread's start, and
// many jobs at once cost a queue, not a thread each. A job wakes one worker. Never destroyed:
// the workers outlive unload.
struct Workers {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
  std::deque<std::pair<std::uint64_t, ThreadStart>> jobs;
  std::size_t idle = 0;
  std::size_t started = 0;  // workers running or being started
  std::uint64_t next_id = 0;
};

Workers& workers() {
  static auto* const record = new Workers;
  return *record;
}

void worker_loop() {
  Workers& w = workers();
  for (;;) {
    ThreadStart job;
    {
      const ExclusiveLock hold(w.lock);
      ++w.idle;
      while (w.jobs.empty()) SleepConditionVariableSRW(&w.wake, &w.lock, INFINITE, 0);
      --w.idle;
      job = std::move(w.jobs.front().second);
      w.jobs.pop_front();
    }
    if (job.description.empty()) describe_current_thread(L"");  // not the last job's name
    run_body(job);
  }
}

// Our threads are never joined and may outlive the unload call: REAPER (or a host like it)
// then frees the library while they still run its code. Pinning the module the first time a
// thread starts keeps it mapped until the process ends, so that freeing it is harmless.
void pin_own_module() {
  static const bool pinned = [] {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&thread_main), &self)) {
      log_fmt("モジュールを固定できない (スレッドが残ったまま解放されるとクラッシュする): {}", last_os_error());
      return false;
    }
    return true;
  }();
  (void)pinned;
}

}  // namespace

std::expected<void, DWORD> start_thread(std::wstring description, std::move_only_function<void()> body) {
  pin_own_module();
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(description), std::move(body)});
  const UniqueHandle thread(CreateThread(nullptr, 0, &thread_main, start.get(), 0, nullptr));
  if (!thread) return std::unexpected(GetLastError());
  start.release();  // the thread owns it now
  return {};
}

std::expected<void, DWORD> run_on_worker(std::wstring description, std::move_only_function<void()> body) {
  Workers& w = workers();
  std::uint64_t id = 0;
  bool start_one = false;
  {
    const ExclusiveLock hold(w.lock);
    id = w.next_id++;
    // Every idle worker has a job waiting already, and there is room for one more.
    start_one = w.idle <= w.jobs.size() && w.started < kMaxWorkers;
    if (start_one) ++w.started;
    w.jobs.emplace_back(id, ThreadStart{std::move(description), std::move(body)});
  }
  WakeConditionVariable(&w.wake);
  if (!start_one) return {};
  const auto started = start_thread(L"", &worker_loop);
  if (started) return {};
  const ExclusiveLock hold(w.lock);
  --w.started;
  // With a worker left the job waits for it; one that came free meanwhile may have taken it.
  if (w.started > 0) return {};
  const auto queued = std::ranges::find(w.jobs, id, [](const auto& job) { return job.first; });
  if (queued == w.jobs.end()) return {};
  w.jobs.erase(queued);
  return started;
}

std::size_t worker_count() {
  Workers& w = workers();
  const ExclusiveLock hold(w.lock);
  return w.started;
}

void describe_current_thread(const std::wstring& description) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), description.c_str());
}

}  // namespace tavrel::support
