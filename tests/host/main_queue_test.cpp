// The road to the main thread: waking, the timer pick-up, the 10-second rule behind a modal
// dialog, unload with waiting requesters, and failures inside jobs.
#include "core/main_queue.h"

#include <atomic>
#include <future>
#include <thread>

#include "core/message_window.h"
#include "core/state.h"
#include "extension_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using core::ReplyKind;

using MainQueueTest = ExtensionTest;

std::future<core::Reply<int>> request_async(std::function<int()> body) {
  return std::async(std::launch::async,
                    [body = std::move(body)]() mutable { return core::run_on_main<int>(std::move(body)); });
}

bool ready(const std::future<core::Reply<int>>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST_F(MainQueueTest, JobFromAnotherThreadRunsOnTheMainThreadWhenWoken) {
  options_.automatic_timers = false;  // only the wake message can deliver it
  ASSERT_EQ(load(), 1);
  const DWORD main_thread = GetCurrentThreadId();
  auto reply = request_async([] { return static_cast<int>(GetCurrentThreadId()); });
  ASSERT_TRUE(host().pump_until([&] { return ready(reply); }, 30s));
  const auto r = reply.get();
  ASSERT_EQ(r.kind, ReplyKind::Done);
  EXPECT_EQ(static_cast<DWORD>(*r.value), main_thread);
}

// A class whose window refuses to be created: the extension's own registration then finds
// the class taken (which counts as success) and CreateWindowExW fails for real.
LRESULT CALLBACK refuse_creation(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(MainQueueTest, WithoutAMessageWindowTheTimerStillDrains) {
  WNDCLASSW refusing{};
  refusing.lpfnWndProc = &refuse_creation;
  refusing.hInstance = GetModuleHandleW(nullptr);
  refusing.lpszClassName = core::kMessageWindowClass;
  ASSERT_NE(RegisterClassW(&refusing), 0);
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  bool logged = false;
  for (const auto& line : stderr_log()) {
    logged = logged || line.starts_with("メッセージ用ウィンドウを作れない (タイマだけで受け渡す): ");
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(core::message_window(), nullptr);

  auto reply = request_async([] { return 7; });
  ASSERT_TRUE(host().pump_until([] { return core::pending_main_jobs() == 1; }, 30s));
  host().pump_for(50ms);
  EXPECT_FALSE(ready(reply)) << "nothing but the timer can deliver it";
  host().fire_timers();
  ASSERT_TRUE(host().pump_until([&] { return ready(reply); }, 30s));
  EXPECT_EQ(reply.get().kind, ReplyKind::Done);
}

struct StaleCase {
  const char* name;
  std::chrono::nanoseconds dialog_open_for;
  ReplyKind expected;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class BehindModalDialog : public ExtensionTest, public ::testing::WithParamInterface<StaleCase> {};

// A job queued while a message box (shown by an earlier job) is open waits for the box: the
// drain guard keeps the nested loop from running it. When the box closes, the job runs only
// if no more than 10 seconds passed since it was queued; past that its requester is answered
// at the next tick, box open or not.
TEST_P(BehindModalDialog, TenSecondRuleAtTheEdge) {
  const FakeClock clock;
  options_.automatic_timers = true;  // timers fire inside the nested loop too, as in REAPER
  ASSERT_EQ(load(), 1);
  ASSERT_NE(host().main_window(), nullptr) << "the modal needs a main window (Wine's null display driver)";

  std::future<core::Reply<int>> reply;
  std::atomic<bool> ran{false};
  bool main_window_disabled = false;
  reaper_sim::ModalBehaviour modal;
  modal.on_open = [&] {
    main_window_disabled = !IsWindowEnabled(host().main_window());
    reply = request_async([&] {
      ran = true;
      return 42;
    });
  };
  modal.close_when = [&] {
    if (core::pending_main_jobs() != 1) return false;
    host().pump_for(100ms);  // wake messages and timer ticks reach the drain guard meanwhile
    EXPECT_FALSE(ran.load());
    FakeClock::advance(GetParam().dialog_open_for);
    if (GetParam().expected == ReplyKind::Stale) {
      // The requester is told while the box is still open, not left waiting for the user.
      EXPECT_TRUE(host().pump_until([&] { return ready(reply); }, 30s));
    }
    return true;
  };
  host().set_modal(modal);

  core::show_message("a dialog");
  ASSERT_TRUE(host().pump_until([&] { return reply.valid() && ready(reply); }, 60s));
  EXPECT_TRUE(main_window_disabled);
  const auto r = reply.get();
  EXPECT_EQ(r.kind, GetParam().expected);
  EXPECT_EQ(ran.load(), GetParam().expected == ReplyKind::Done);
  if (r.kind == ReplyKind::Stale) {
    EXPECT_EQ(core::reply_text(r.kind),
              "REAPER was busy for more than 10 seconds (a dialog may be open); nothing was done");
  }
  ASSERT_EQ(host().message_boxes().size(), 1u);
  EXPECT_EQ(host().message_boxes()[0].text, "a dialog");
  EXPECT_EQ(host().message_boxes()[0].title, "Tavrel");
  EXPECT_EQ(host().message_boxes()[0].type, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BehindModalDialog,
                         ::testing::Values(StaleCase{"JustOverTen", 10'000'000'001ns, ReplyKind::Stale},
                                           StaleCase{"ExactlyTen", 10s, ReplyKind::Done},
                                           StaleCase{"NineNine", 9'900ms, ReplyKind::Done},
                                           StaleCase{"Minute", 60s, ReplyKind::Stale}),
                         [](const auto& info) { return std::string(info.param.name); });

// REAPER's own dialogs (and those of other actions and scripts) run modal loops that deliver
// our wake message and REAPER's timer. Jobs that touch the project wait them out, in their
// order; the exempt ones (messages, console text, the drop's poll) still run.
TEST_F(MainQueueTest, ProjectJobsWaitOutREAPERsDialogsAndProjectLoadsInOrder) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  const HWND main = host().main_window();
  ASSERT_NE(main, nullptr) << "needs a main window (Wine's null display driver)";
  std::vector<std::string> ran;
  const auto project_job = [&](std::string name) { core::post_to_main([&ran, name] { ran.push_back(name); }); };

  EnableWindow(main, FALSE);  // a dialog of REAPER's is open
  project_job("first");
  auto waited = request_async([&] {
    ran.push_back("waited");
    return 1;
  });
  while (core::pending_main_jobs() < 2) std::this_thread::sleep_for(1ms);
  project_job("third");
  core::post_to_main([&] { ran.push_back("exempt"); }, core::JobClass::Exempt);
  core::post_to_main([&] { ran.push_back("folder"); }, core::JobClass::ProjectFolder);
  core::show_console("console\n");
  host().pump_for(20ms);
  host().fire_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"exempt", "folder"}));
  EXPECT_EQ(host().console(), "console\n");
  EXPECT_EQ(core::pending_main_jobs(), 3u);

  EnableWindow(main, TRUE);
  host().fire_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"exempt", "folder", "first", "waited", "third"}));
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waited.get().kind, ReplyKind::Done);

  // A project load: the splash is up, the main window stays enabled.
  ran.clear();
  project_job("project");
  core::post_to_main([&] { ran.push_back("folder"); }, core::JobClass::ProjectFolder);
  core::post_to_main([&] { ran.push_back("exempt"); }, core::JobClass::Exempt);
  std::vector<std::string> ran_before_loaded;
  host().load_project([&] { ran_before_loaded = ran; }, 50ms);
  EXPECT_EQ(ran_before_loaded, std::vector<std::string>{"exempt"}) << "only the exempt job runs during a load";
  host().fire_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"exempt", "project", "folder"}));
}

// Nobody waits forever for a dialog the user leaves open: past 10 seconds a waiting job is
// answered busy and does nothing, while the dialog stays.
TEST_F(MainQueueTest, AJobWaitingOnADialogIsAnsweredBusyAfterTenSeconds) {
  const FakeClock clock;
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  ASSERT_NE(host().main_window(), nullptr);
  EnableWindow(host().main_window(), FALSE);
  std::atomic<bool> ran{false};
  auto reply = request_async([&] {
    ran = true;
    return 1;
  });
  while (core::pending_main_jobs() < 1) std::this_thread::sleep_for(1ms);
  FakeClock::advance(10s);
  host().fire_timers();
  EXPECT_FALSE(ready(reply)) << "exactly 10 seconds may still run";
  FakeClock::advance(1ns);
  host().fire_timers();
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reply.get().kind, ReplyKind::Stale);
  EXPECT_EQ(core::pending_main_jobs(), 0u);
  EnableWindow(host().main_window(), TRUE);
  host().fire_timers();
  EXPECT_FALSE(ran.load());
}

TEST_F(MainQueueTest, UnloadAnswersEveryWaitingRequesterAndRunsNothing) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  std::atomic<int> runs{0};
  std::vector<std::future<core::Reply<int>>> replies;
  for (int i = 0; i < 3; ++i) replies.push_back(request_async([&] { return ++runs; }));
  // Not pumping: the wake messages wait in this thread's queue, the jobs in the extension's.
  while (core::pending_main_jobs() < 3) std::this_thread::sleep_for(1ms);

  host().unload();
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    const auto r = reply.get();
    EXPECT_EQ(r.kind, ReplyKind::Closed);
    EXPECT_EQ(core::reply_text(r.kind), "REAPER is shutting down");
  }
  host().pump_for(50ms);
  EXPECT_EQ(runs.load(), 0);

  // After unload nothing is queued at all.
  EXPECT_EQ(core::run_on_main<int>([&] { return ++runs; }).kind, ReplyKind::Closed);
  EXPECT_EQ(core::pending_main_jobs(), 0u);
}

// Requesters racing with unload: each job is either run or discarded, so every requester
// gets an answer. The flag is read under the queue's lock, so no append can slip in after
// unload emptied the queue; this stress run is a smoke test of that, since the window such
// a fault would open is too narrow to hit on demand.
TEST_F(MainQueueTest, RequestersRacingWithUnloadAllGetAnAnswer) {
  ASSERT_EQ(load(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::atomic<int> closed_after{0};
  std::vector<std::future<void>> workers;
  for (int i = 0; i < 8; ++i) {
    workers.push_back(std::async(std::launch::async, [&] {
      while (!stop) {
        if (core::run_on_main<int>([] { return 1; }).kind != ReplyKind::Done) break;
        ++done;
      }
      // Whatever the race left, a request after unload is refused at once.
      if (core::run_on_main<int>([] { return 1; }).kind == ReplyKind::Closed) ++closed_after;
    }));
  }
  host().pump_until([&] { return done.load() > 200; }, 30s);
  host().unload();
  stop = true;
  for (auto& w : workers) ASSERT_EQ(w.wait_for(30s), std::future_status::ready) << "a requester was stranded";
  EXPECT_GT(done.load(), 0);
  EXPECT_EQ(closed_after.load(), 8);
  EXPECT_EQ(core::pending_main_jobs(), 0u);
}

TEST_F(MainQueueTest, AJobThatThrowsIsLoggedAndTheDrainGoesOn) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  bool later_ran = false;
  core::post_to_main([] { throw std::runtime_error("boom"); });
  core::post_to_main([] { throw 17; });
  auto failed = request_async([]() -> int { throw std::runtime_error("inside a waited job"); });
  while (core::pending_main_jobs() < 3) std::this_thread::sleep_for(1ms);
  core::post_to_main([&] { later_ran = true; });
  ASSERT_TRUE(host().pump_until([&] { return later_ran && ready(failed); }, 30s));
  const auto reply = failed.get();
  EXPECT_EQ(reply.kind, ReplyKind::Failed) << "the requester of a failed job is told it failed, not left waiting";
  EXPECT_EQ(core::reply_text(reply.kind, reply.failure), "internal error: inside a waited job");
  const auto log = file_log();
  EXPECT_TRUE(contains(log, "メインスレッドの仕事で panic を止めた: boom"));
  EXPECT_TRUE(contains(log, "メインスレッドの仕事で panic を止めた: (no message)"));
  EXPECT_TRUE(contains(log, "メインスレッドの仕事で panic を止めた: inside a waited job"));
}

// A failure around the drain itself (not inside a job) is stopped by the guard of the caller
// REAPER called: the timer's and the message window's. Both keep working afterwards.
TEST_F(MainQueueTest, TheTimerAndTheMessageWindowStopAFailureOfTheDrain) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  core::set_drain_probe([] { throw std::runtime_error("drain"); });
  host().fire_timers();
  ASSERT_NE(core::message_window(), nullptr);
  SendMessageW(core::message_window(), core::WM_TAVREL_WAKE, 0, 0);
  core::set_drain_probe(nullptr);
  EXPECT_TRUE(contains(file_log(), "timer: panic を止めた"));
  EXPECT_TRUE(contains(file_log(), "msgwin: panic を止めた"));

  auto reply = request_async([] { return 5; });
  ASSERT_TRUE(host().pump_until([&] { return ready(reply); }, 30s));
  EXPECT_EQ(reply.get().value, 5);
}

TEST_F(MainQueueTest, MessagesAreLoggedThenShown) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  core::show_message("first");
  core::show_message(std::string("with\0nul", 8));
  core::show_console("to the console\n");
  ASSERT_TRUE(host().pump_until([&] { return host().console() == "to the console\n"; }, 30s));
  ASSERT_EQ(host().message_boxes().size(), 2u);
  EXPECT_EQ(host().message_boxes()[0].text, "first");
  EXPECT_EQ(host().message_boxes()[1].text, "") << "a text with a NUL byte is shown empty";
  EXPECT_TRUE(contains(file_log(), "message: first"));
}

TEST_F(MainQueueTest, ShowMessageAfterUnloadOnlyLogs) {
  ASSERT_EQ(load(), 1);
  host().unload();
  core::show_message("too late");
  EXPECT_TRUE(contains(file_log(), "終了中のためメッセージを出せない"));
  EXPECT_FALSE(contains(file_log(), "message: too late"));
  EXPECT_EQ(core::pending_main_jobs(), 0u);
  EXPECT_TRUE(host().message_boxes().empty());
}

TEST_F(MainQueueTest, ATooOldHostAnswersUnavailable) {
  options_.omit = {"GetTrack"};
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  bool ran = false;
  auto reply = request_async([&] {
    ran = true;
    return 1;
  });
  ASSERT_TRUE(host().pump_until([&] { return ready(reply); }, 30s));
  const auto r = reply.get();
  EXPECT_EQ(r.kind, ReplyKind::Unavailable);
  EXPECT_EQ(core::reply_text(r.kind), "the REAPER API is not available");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrel::testing
