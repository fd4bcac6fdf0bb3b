// The wait loop driven by a fake child and a fake clock: each sleep moves the clock by 10 ms,
// so the grace time after Ctrl+C is checked exactly, without real time passing.
#include "launcher/wait_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "launcher/launcher_error.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FakeChild final : public ChildControl {
 public:
  explicit FakeChild(const Clock::time_point& now) : now_(now) {}

  // How the child behaves on its own.
  std::optional<Clock::time_point> ends_at;  // never, when empty
  std::uint32_t own_code = 0;
  std::optional<std::uint32_t> poll_error;  // every poll fails with it

  // How it reacts to being terminated.
  std::uint32_t terminate_error = 0;
  std::optional<ChildState> poll_after_terminate;
  std::optional<ChildState> wait_result;

  // What happened.
  std::vector<Clock::time_point> terminated_at;

  ChildState poll() override {
    if (!terminated_at.empty() && poll_after_terminate) return *poll_after_terminate;
    if (poll_error) return ChildState::failed(*poll_error);
    if (ends_at && now_ >= *ends_at) return ChildState::ended(own_code);
    return ChildState::running();
  }

  std::uint32_t terminate(std::uint32_t exit_code) override {
    terminated_at.push_back(now_);
    if (terminate_error == 0) {
      ends_at = now_;
      own_code = exit_code;
    }
    return terminate_error;
  }

  ChildState wait_until_ended() override {
    if (wait_result) return *wait_result;
    return ChildState::ended(own_code);
  }

 private:
  const Clock::time_point& now_;
};

class WaitLoop : public ::testing::Test {
 protected:
  std::expected<std::uint32_t, LostTrack> wait(FakeChild& child) {
    const WaitHooks hooks{
        .ctrl_c_seen = [this] { return ctrl_c_at && now >= *ctrl_c_at; },
        .now = [this] { return now; },
        .sleep =
            [this] {
              now += 10ms;
              ++sleeps;
            },
    };
    return wait_for_child(child, hooks);
  }

  Clock::time_point start{std::chrono::seconds(1000)};
  Clock::time_point now = start;
  std::optional<Clock::time_point> ctrl_c_at;
  int sleeps = 0;
};

TEST_F(WaitLoop, ChildThatEndsByItselfGivesItsOwnCode) {
  for (const std::uint32_t code : {0u, 3u, 300u, 0xFFFFFFFFu}) {
    FakeChild child(now);
    child.ends_at = now + 50ms;
    child.own_code = code;
    const auto result = wait(child);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, code);
    EXPECT_TRUE(child.terminated_at.empty());
  }
}

TEST_F(WaitLoop, PollsAboutEveryTenMilliseconds) {
  FakeChild child(now);
  child.ends_at = start + 1s;
  ASSERT_TRUE(wait(child).has_value());
  EXPECT_EQ(sleeps, 100);
}

TEST_F(WaitLoop, ChildEndingWithinTheGraceKeepsItsCode) {
  ctrl_c_at = start + 100ms;
  FakeChild child(now);
  child.ends_at = start + 100ms + 790ms;
  child.own_code = 7;
  const auto result = wait(child);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7u);
  EXPECT_TRUE(child.terminated_at.empty());
}

TEST_F(WaitLoop, ChildIgnoringCtrlCIsTerminatedWhenTheGraceIsOver) {
  ctrl_c_at = start + 100ms;
  FakeChild child(now);
  const auto result = wait(child);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, kExitControlC);
  // Terminated once, at the first poll 0.8 s after the loop saw Ctrl+C, with exit code 1.
  ASSERT_EQ(child.terminated_at.size(), 1u);
  EXPECT_EQ(child.terminated_at[0], start + 100ms + kCtrlCGrace);
  EXPECT_EQ(child.own_code, 1u);
}

TEST_F(WaitLoop, GraceStartsWhenTheLoopFirstSeesCtrlC) {
  // Ctrl+C came before the child started: the loop sees it at once, and the grace runs from there.
  ctrl_c_at = start - 5s;
  FakeChild child(now);
  ASSERT_EQ(wait(child), kExitControlC);
  ASSERT_EQ(child.terminated_at.size(), 1u);
  EXPECT_EQ(child.terminated_at[0], start + kCtrlCGrace);
}

TEST_F(WaitLoop, FailedPollLosesTrackWithItsError) {
  FakeChild child(now);
  child.poll_error = 6;
  const auto result = wait(child);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_error, 6u);
}

TEST_F(WaitLoop, TerminateFailuresFollowTheirOwnRules) {
  using S = ChildState;
  struct Case {
    const char* name;
    std::uint32_t terminate_error;
    std::optional<S> poll_after;
    std::optional<S> wait_result;
    std::optional<std::uint32_t> code;  // the launcher's exit code, or
    std::uint32_t lost_error;           // the error it lost track with
  };
  const std::vector<Case> cases = {
      {"terminated, wait fails", 0, {}, S::failed(6), {}, 6},
      {"access denied, already ended", kErrorAccessDenied, S::ended(42), S::ended(42), kExitControlC, 0},
      {"access denied, still running, ends later", kErrorAccessDenied, S::running(), S::ended(1), kExitControlC, 0},
      {"access denied, poll fails", kErrorAccessDenied, S::failed(6), {}, {}, 6},
      {"other error, already ended", 87, S::ended(9), {}, 9u, 0},
      {"other error, still running", 87, S::running(), {}, {}, 87},
      {"other error, poll fails", 87, S::failed(6), {}, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = start;
    ctrl_c_at = start;
    FakeChild child(now);
    child.terminate_error = c.terminate_error;
    child.poll_after_terminate = c.poll_after;
    child.wait_result = c.wait_result;
    const auto result = wait(child);
    if (c.code) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.code);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().os_error, c.lost_error);
    }
    EXPECT_EQ(child.terminated_at.size(), 1u);
  }
}

}  // namespace
}  // namespace launcher
