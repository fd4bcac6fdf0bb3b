/*
 * Polls the child until it ends or the system can no longer report on it, and returns its exit
 * code or the error as LostTrack. After Ctrl+C the child may finish on its own for the grace time.
 * Then the loop hands over for good to terminate_after_ctrl_c, which waits for the end without a
 * limit.
 */
#include "launcher/wait_loop.h"

#include <optional>

#include "launcher/launcher_error.h"

namespace launcher {
namespace {

using Result = std::expected<std::uint32_t, LostTrack>;

Result lost(std::uint32_t error) { return std::unexpected(LostTrack{error}); }

Result terminate_after_ctrl_c(ChildControl& child) {
  const std::uint32_t error = child.terminate(1);
  if (error == kErrorAccessDenied) {
    // Access denied usually means the child is already exiting: wait for it below.
    const ChildState state = child.poll();
    if (state.kind == ChildState::Kind::failed) return lost(state.value);
  } else if (error != 0) {
    // The child may have ended between the last poll and the terminate call; its own exit code
    // then counts.
    const ChildState state = child.poll();
    if (state.kind == ChildState::Kind::ended) return state.value;
    return lost(state.kind == ChildState::Kind::failed ? state.value : error);
  }
  const ChildState final_state = child.wait_until_ended();
  if (final_state.kind != ChildState::Kind::ended) return lost(final_state.value);
  return kExitControlC;
}

}  // namespace

std::expected<std::uint32_t, LostTrack> wait_for_child(ChildControl& child, const WaitHooks& hooks) {
  std::optional<std::chrono::steady_clock::time_point> ctrl_c_at;
  for (;;) {
    const ChildState state = child.poll();
    if (state.kind == ChildState::Kind::ended) return state.value;
    if (state.kind == ChildState::Kind::failed) return lost(state.value);
    // Only the first sighting sets the time: seen at 5000 ms, the child is terminated at the first
    // poll from 5800 ms on.
    if (!ctrl_c_at && hooks.ctrl_c_seen()) ctrl_c_at = hooks.now();
    if (ctrl_c_at && hooks.now() - *ctrl_c_at >= kCtrlCGrace) return terminate_after_ctrl_c(child);
    hooks.sleep();
  }
}

}  // namespace launcher
