#pragma once
// The one road from any thread to REAPER's main thread: a FIFO of jobs, woken by a message
// to a message-only window and picked up again on every timer tick.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/host_api.h"
#include "support/clock.h"
#include "support/guard.h"
#include "support/threads.h"

namespace tavrel::core {

using MainJob = std::move_only_function<void()>;

// A waited job that starts later than this after it was queued does nothing.
inline constexpr std::chrono::seconds kStaleAfter{10};

// On Windows a modal loop (a dialog of REAPER or of another action, the render progress, the
// project-load splash) dispatches our wake message and REAPER's timer, so a drain can run in
// the middle of whatever REAPER is doing. Jobs that touch the project wait until REAPER is
// back in its main loop, keeping their order among themselves; the exempt ones still run.
// Project jobs: a send's placement, "drop_arm" (its snapshot), "drop_disarm" (which copies open
// projects use), the test operations and Find similar's render. A send's copy folder only needs
// to know which project is open: it waits out a project load, not a dialog, so that the copies
// are made while REAPER asks about a drop the send replaces. Exempt: the drop's poll, message
// boxes and console text, which touch no project. Peaks on the timer pause with the project jobs.
enum class JobClass {
  Project,        // reads or changes the project: never inside a dialog or a project load
  ProjectFolder,  // reads which project is open and where its media go: never inside a load
  Exempt,         // must run inside dialogs (the drop's poll sees REAPER's question)
};

// What REAPER is doing on its main thread, as far as a job cares.
struct ReaperState {
  bool dialog = false;   // its main window is disabled: a modal dialog is open
  bool loading = false;  // its splash is up: a project is being loaded
  bool allows(JobClass job_class) const;
};

// Main thread: REAPER's state now (neither when it cannot tell).
ReaperState reaper_state();

// Main thread: whether project jobs may run now.
inline bool project_work_allowed() { return reaper_state().allows(JobClass::Project); }

enum class ReplyKind {
  Done,         // the job ran; value holds its result
  Stale,        // it started too late and did nothing
  Unavailable,  // the host table was incomplete when it ran
  Failed,       // it ran and ended by an unexpected failure; failure holds its text
  Closed,       // discarded unrun (shutting down)
};

template <class T>
struct Reply {
  ReplyKind kind;
  std::optional<T> value;
  std::string failure;  // the failure's text for Failed
};

inline constexpr std::string_view kShuttingDownText = "REAPER is shutting down";
inline constexpr std::string_view kUnavailableText = "the REAPER API is not available";
std::string stale_text();  // "REAPER was busy for more than 10 seconds (a dialog may be open); nothing was done"

// The requester's text for a reply that carries no result ("internal error: <failure>" for
// a job that failed).
std::string reply_text(ReplyKind kind, std::string_view failure = {});

// A queued job's body; expired is true when it is taken out unrun because it waited longer than
// its 10-second rule allows (it then only answers its requester).
using QueuedBody = std::move_only_function<void(bool expired)>;

struct QueuedJob {
  JobClass job_class = JobClass::Project;
  std::optional<support::Instant> queued_at;  // set for jobs with the 10-second rule
  QueuedBody body;
};

// Appends a job unless unload has begun. The check and the append happen under the queue's
// mutex, so a job is either run or discarded by unload, never stranded. False when refused.
bool enqueue_main_job(QueuedJob job);

// Posts the wake message to the message window, if there is one.
void wake_main();

// Main thread only: runs every queued job that may run now, one at a time, outside the lock;
// jobs that REAPER's state holds back stay queued, and those past their 10 seconds are
// answered Stale. Inside a drain already in progress further up the stack (a
// job's nested message loop) it only answers the overdue ones.
void drain_main_queue();

// A seam for the guards around the drain (the timer's and the message window's): called at
// the start of every drain; a test makes it throw. nullptr removes it.
using DrainProbe = void (*)();
void set_drain_probe(DrainProbe probe);

// Unload: drops every queued job unrun (closing their reply channels). Returns how many.
std::size_t discard_main_queue();

std::size_t pending_main_jobs();

// Whether the job frame answers Unavailable itself when the host table is incomplete, or
// leaves that to the body (the test operations answer it their own way).
enum class HostCheck { InFrame, InBody };

namespace detail {

// One reply, handed from the main thread to the thread that waits for it.
template <class T>
class ReplySlot {
 public:
  void set(Reply<T> reply) {
    {
      const support::ExclusiveLock hold(lock_);
      if (reply_) return;  // the first reply stands
      reply_.emplace(std::move(reply));
    }
    WakeAllConditionVariable(&ready_);
  }
  Reply<T> wait() {
    const support::ExclusiveLock hold(lock_);
    while (!reply_) SleepConditionVariableSRW(&ready_, &lock_, INFINITE, 0);
    return std::move(*reply_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE ready_ = CONDITION_VARIABLE_INIT;
  std::optional<Reply<T>> reply_;
};

// The queued job's end of a slot: a job dropped unrun answers Closed.
template <class T>
class Replier {
 public:
  explicit Replier(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  Replier(Replier&&) noexcept = default;
  Replier& operator=(Replier&&) = delete;
  ~Replier() {
    if (slot_) slot_->set({ReplyKind::Closed, std::nullopt});
  }
  void operator()(Reply<T> reply) const { slot_->set(std::move(reply)); }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

}  // namespace detail

// A waited job's reply, to be waited for once the requester has done what it can meanwhile.
template <class T>
class PendingReply {
 public:
  PendingReply() = default;  // refused: waiting answers Closed
  explicit PendingReply(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  // Blocks until the job has answered.
  Reply<T> wait() { return slot_ ? slot_->wait() : Reply<T>{ReplyKind::Closed, std::nullopt}; }

 private:
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// Queues a waited job and returns at once. Any thread but the main thread.
template <class T>
PendingReply<T> queue_on_main(std::move_only_function<T()> body, HostCheck check = HostCheck::InFrame,
                              JobClass job_class = JobClass::Project) {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  const support::Instant queued_at = support::monotonic_now();
  QueuedBody job = [reply = detail::Replier<T>(slot), body = std::move(body), queued_at, check](bool expired) mutable {
    // Strictly more than 10 s: a job that starts exactly at the limit still runs.
    if (expired || support::monotonic_now() - queued_at > kStaleAfter) {
      reply({ReplyKind::Stale, std::nullopt});
      return;
    }
    if (check == HostCheck::InFrame && !api::host_available()) {
      reply({ReplyKind::Unavailable, std::nullopt});
      return;
    }
    // A failing body is answered as such, then left to the drain's guard to log.
    try {
      reply({ReplyKind::Done, body()});
    } catch (const std::exception& e) {
      const std::string_view text = e.what();
      reply({ReplyKind::Failed, std::nullopt, std::string(text.empty() ? support::kNoMessage : text)});
      throw;
    } catch (...) {
      reply({ReplyKind::Failed, std::nullopt, std::string(support::kNoMessage)});
      throw;
    }
  };
  if (!enqueue_main_job({job_class, queued_at, std::move(job)})) return {};
  wake_main();
  return PendingReply<T>(std::move(slot));
}

// Queues a waited job and blocks until its reply. Any thread but the main thread.
template <class T>
Reply<T> run_on_main(std::move_only_function<T()> body, HostCheck check = HostCheck::InFrame,
                     JobClass job_class = JobClass::Project) {
  return queue_on_main<T>(std::move(body), check, job_class).wait();
}

// Queues a job nobody waits for (no 10-second rule); dropped silently once unload has begun.
void post_to_main(MainJob job, JobClass job_class = JobClass::Project);

// Queues a message box ("Tavrel", OK only); after unload began only logs that it cannot.
void show_message(std::string text);

// The message-box job's body, for main-thread code that must show a message at once.
void show_message_now(const std::string& text);

// Queues a text for REAPER's console.
void show_console(std::string text);

}  // namespace tavrel::core
