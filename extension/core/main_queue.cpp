#include "core/main_queue.h"

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "core/message_window.h"
#include "core/state.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/os_error.h"

namespace tavrel::core {
namespace {

// Never destroyed: connection threads may still queue (and be refused) after the unload.
struct MainQueue {
  std::mutex mutex;
  std::deque<MainJob> jobs;
};
MainQueue& queue() {
  static auto* const record = new MainQueue;
  return *record;
}

// Touched only on the main thread: true while a drain is running further up the stack.
bool g_draining = false;
std::atomic<DrainProbe> g_drain_probe{nullptr};

std::optional<MainJob> take_front() {
  MainQueue& q = queue();
  const std::lock_guard lock(q.mutex);
  if (q.jobs.empty()) return std::nullopt;
  MainJob job = std::move(q.jobs.front());
  q.jobs.pop_front();
  return job;
}

// REAPER reads the text as a C string; one with an embedded NUL is shown empty rather than cut.
const char* as_c_text(const std::string& text) { return text.find('\0') == std::string::npos ? text.c_str() : ""; }

}  // namespace

std::string stale_text() {
  return fmt::format("REAPER was busy for more than {} seconds (a dialog may be open); nothing was done",
                     kStaleAfter.count());
}

std::string reply_text(ReplyKind kind, std::string_view failure) {
  switch (kind) {
    case ReplyKind::Stale:
      return stale_text();
    case ReplyKind::Unavailable:
      return std::string(kUnavailableText);
    case ReplyKind::Failed:
      return "internal error: " + std::string(failure);
    case ReplyKind::Closed:
    case ReplyKind::Done:
      break;
  }
  return std::string(kShuttingDownText);
}

bool enqueue_main_job(MainJob job) {
  {
    MainQueue& q = queue();
    const std::lock_guard lock(q.mutex);
    if (!shutting_down()) {
      q.jobs.push_back(std::move(job));
      return true;
    }
  }
  return false;  // the job (and its reply channel) is released here, outside the lock
}

void wake_main() {
  const HWND window = message_window();
  if (window == nullptr) return;  // the timer picks the job up
  if (!PostMessageW(window, WM_TAVREL_WAKE, 0, 0)) {
    support::log_fmt("PostMessageW に失敗 (タイマで拾う): {}", support::last_os_error());
  }
}

void set_drain_probe(DrainProbe probe) { g_drain_probe.store(probe); }

void drain_main_queue() {
  if (const DrainProbe probe = g_drain_probe.load(); probe != nullptr) probe();
  if (g_draining) return;
  g_draining = true;
  struct Reset {
    ~Reset() { g_draining = false; }
  } reset;
  while (std::optional<MainJob> job = take_front()) {
    support::guard(*job,
                   [](std::string_view text) { support::log_fmt("メインスレッドの仕事で panic を止めた: {}", text); });
  }
}

std::size_t discard_main_queue() {
  std::deque<MainJob> dropped;
  {
    MainQueue& q = queue();
    const std::lock_guard lock(q.mutex);
    dropped.swap(q.jobs);
  }
  return dropped.size();  // destroyed here, outside the lock: their requesters see "shutting down"
}

std::size_t pending_main_jobs() {
  MainQueue& q = queue();
  const std::lock_guard lock(q.mutex);
  return q.jobs.size();
}

void post_to_main(MainJob job) {
  if (enqueue_main_job(std::move(job))) wake_main();
}

void show_message_now(const std::string& text) {
  support::log_fmt("message: {}", text);
  if (api::host_available()) api::host().ShowMessageBox(as_c_text(text), "Tavrel", 0);
}

void show_message(std::string text) {
  if (shutting_down()) {
    support::log_line("終了中のためメッセージを出せない");
    return;
  }
  post_to_main([text = std::move(text)] { show_message_now(text); });
}

void show_console(std::string text) {
  post_to_main([text = std::move(text)] {
    if (api::host_available()) api::host().ShowConsoleMsg(as_c_text(text));
  });
}

}  // namespace tavrel::core
