#include "core/main_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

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
  std::deque<QueuedJob> jobs;
};
MainQueue& queue() {
  static auto* const record = new MainQueue;
  return *record;
}

// Touched only on the main thread: true while a drain is running further up the stack.
bool g_draining = false;
std::atomic<DrainProbe> g_drain_probe{nullptr};

bool overdue(const QueuedJob& job, support::Instant now) {
  return job.queued_at && now - *job.queued_at > kStaleAfter;
}

struct Taken {
  std::optional<QueuedJob> next;  // the job to run now
  std::vector<QueuedJob> overdue;  // to be answered Stale, unrun
};

// Under the lock: the overdue jobs that cannot start now (all of them when nothing may run),
// and the first job that may run now.
Taken take(bool run_any, ReaperState state) {
  Taken taken;
  MainQueue& q = queue();
  const std::lock_guard lock(q.mutex);
  if (q.jobs.empty()) return taken;
  const support::Instant now = support::monotonic_now();
  for (auto it = q.jobs.begin(); it != q.jobs.end();) {
    if ((!run_any || !state.allows(it->job_class)) && overdue(*it, now)) {
      taken.overdue.push_back(std::move(*it));
      it = q.jobs.erase(it);
    } else {
      ++it;
    }
  }
  if (!run_any) return taken;
  const auto next = std::ranges::find_if(q.jobs, [&](const QueuedJob& job) { return state.allows(job.job_class); });
  if (next != q.jobs.end()) {
    taken.next = std::move(*next);
    q.jobs.erase(next);
  }
  return taken;
}

bool queue_empty() {
  MainQueue& q = queue();
  const std::lock_guard lock(q.mutex);
  return q.jobs.empty();
}

void log_job_failure(std::string_view text) { support::log_fmt("メインスレッドの仕事で panic を止めた: {}", text); }

void answer_overdue(std::vector<QueuedJob>& jobs) {
  for (QueuedJob& job : jobs) support::guard([&] { job.body(true); }, &log_job_failure);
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

bool ReaperState::allows(JobClass job_class) const {
  switch (job_class) {
    case JobClass::Project:
      return !dialog && !loading;
    case JobClass::ProjectFolder:
      return !loading;
    case JobClass::Exempt:
      break;
  }
  return true;
}

ReaperState reaper_state() {
  ReaperState state;
  if (!api::host_available()) return state;
  const api::HostApiOptional& optional = api::optional_host();
  // A modal dialog owned by the main window disables it (the render progress, REAPER's
  // questions, message boxes and dialogs of other actions and scripts).
  if (optional.GetMainHwnd != nullptr) {
    const HWND main = optional.GetMainHwnd();
    state.dialog = main != nullptr && !IsWindowEnabled(main);
  }
  // The splash is up while REAPER loads a project.
  state.loading = optional.Splash_GetWnd != nullptr && optional.Splash_GetWnd() != nullptr;
  return state;
}

bool enqueue_main_job(QueuedJob job) {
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
  if (g_draining) {
    // A job of ours is in a modal loop: nothing starts, but no requester waits past its limit.
    Taken taken = take(false, {});
    answer_overdue(taken.overdue);
    return;
  }
  g_draining = true;
  struct Reset {
    ~Reset() { g_draining = false; }
  } reset;
  // Asked again before every job: a job may have opened or closed a dialog.
  while (!queue_empty()) {
    Taken taken = take(true, reaper_state());
    answer_overdue(taken.overdue);
    if (!taken.next) return;
    support::guard([&] { taken.next->body(false); }, &log_job_failure);
  }
}

std::size_t discard_main_queue() {
  std::deque<QueuedJob> dropped;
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

void post_to_main(MainJob job, JobClass job_class) {
  QueuedBody body = [job = std::move(job)](bool expired) mutable {
    if (!expired) job();
  };
  if (enqueue_main_job({job_class, std::nullopt, std::move(body)})) wake_main();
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
  post_to_main([text = std::move(text)] { show_message_now(text); }, JobClass::Exempt);
}

void show_console(std::string text) {
  post_to_main(
      [text = std::move(text)] {
        if (api::host_available()) api::host().ShowConsoleMsg(as_c_text(text));
      },
      JobClass::Exempt);
}

}  // namespace tavrel::core
