#pragma once
// The one road from any thread to REAPER's main thread: a FIFO of jobs, woken by a message
// to a message-only window and picked up again on every timer tick.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "api/host_api.h"
#include "support/clock.h"
#include "support/guard.h"

namespace tavrel::core {

using MainJob = std::move_only_function<void()>;

// A waited job that starts later than this after it was queued does nothing.
inline constexpr std::chrono::seconds kStaleAfter{10};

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

// Appends a job unless unload has begun. The check and the append happen under the queue's
// mutex, so a job is either run or discarded by unload, never stranded. False when refused.
bool enqueue_main_job(MainJob job);

// Posts the wake message to the message window, if there is one.
void wake_main();

// Main thread only: runs every queued job, one at a time, outside the lock. Returns at once
// when a drain is already in progress further up the stack (a job's nested message loop).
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

// Queues a waited job and blocks until its reply. Any thread but the main thread.
template <class T>
Reply<T> run_on_main(std::move_only_function<T()> body, HostCheck check = HostCheck::InFrame) {
  std::promise<Reply<T>> promise;
  auto future = promise.get_future();
  const support::Instant queued_at = support::monotonic_now();
  MainJob job = [promise = std::move(promise), body = std::move(body), queued_at, check]() mutable {
    // Strictly more than 10 s: a job that starts exactly at the limit still runs.
    if (support::monotonic_now() - queued_at > kStaleAfter) {
      promise.set_value({ReplyKind::Stale, std::nullopt});
      return;
    }
    if (check == HostCheck::InFrame && !api::host_available()) {
      promise.set_value({ReplyKind::Unavailable, std::nullopt});
      return;
    }
    // A failing body is answered as such, then left to the drain's guard to log.
    try {
      promise.set_value({ReplyKind::Done, body()});
    } catch (const std::exception& e) {
      const std::string_view text = e.what();
      promise.set_value({ReplyKind::Failed, std::nullopt, std::string(text.empty() ? support::kNoMessage : text)});
      throw;
    } catch (...) {
      promise.set_value({ReplyKind::Failed, std::nullopt, std::string(support::kNoMessage)});
      throw;
    }
  };
  if (!enqueue_main_job(std::move(job))) return {ReplyKind::Closed, std::nullopt};
  wake_main();
  try {
    return future.get();
  } catch (const std::future_error&) {  // broken promise: the job was dropped unrun
    return {ReplyKind::Closed, std::nullopt};
  }
}

// Queues a job nobody waits for; dropped silently once unload has begun.
void post_to_main(MainJob job);

// Queues a message box ("Tavrel", OK only); after unload began only logs that it cannot.
void show_message(std::string text);

// The message-box job's body, for main-thread code that must show a message at once.
void show_message_now(const std::string& text);

// Queues a text for REAPER's console.
void show_console(std::string text);

}  // namespace tavrel::core
