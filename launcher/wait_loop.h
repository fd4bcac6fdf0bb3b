#pragma once
// Waiting for the child, with the grace time after Ctrl+C and the terminate path. Pure: the
// child, the Ctrl+C flag, the clock and the sleep are handed in, so tests can drive every
// branch without a console or a real clock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>

namespace launcher {

// The child shares the console and gets the same Ctrl+C; this is how long it may take to end
// on its own before it is terminated.
inline constexpr std::chrono::milliseconds kCtrlCGrace{800};

// Windows error 5: TerminateProcess gives it for a process that is already on its way out.
inline constexpr std::uint32_t kErrorAccessDenied = 5;

struct ChildState {
  enum class Kind { running, ended, failed };
  Kind kind;
  std::uint32_t value;  // the exit code when ended, the system error when failed

  static ChildState running() { return {Kind::running, 0}; }
  static ChildState ended(std::uint32_t code) { return {Kind::ended, code}; }
  static ChildState failed(std::uint32_t error) { return {Kind::failed, error}; }
};

class ChildControl {
 public:
  virtual ~ChildControl() = default;
  // A zero-timeout look, with the exit code read when the child has ended.
  virtual ChildState poll() = 0;
  // Terminates with the given exit code; 0 on success, else the system error.
  virtual std::uint32_t terminate(std::uint32_t exit_code) = 0;
  // Waits without a time limit, then reads the exit code; never returns running.
  virtual ChildState wait_until_ended() = 0;
};

struct WaitHooks {
  std::function<bool()> ctrl_c_seen;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void()> sleep;  // about 10 ms between polls
};

// The system error with which the launcher lost track of its child.
struct LostTrack {
  std::uint32_t os_error;
};

// The exit code the launcher ends with: the child's own, or STATUS_CONTROL_C_EXIT when the
// child had to be terminated after Ctrl+C.
std::expected<std::uint32_t, LostTrack> wait_for_child(ChildControl& child, const WaitHooks& hooks);

}  // namespace launcher
