#pragma once
// The wait loop's view of a real child process.
#include <windows.h>

#include "launcher/wait_loop.h"
#include "launcher/win_handles.h"

namespace launcher {

class ProcessChild final : public ChildControl {
 public:
  explicit ProcessChild(HANDLE process) : process_(process) {}
  ChildState poll() override;
  std::uint32_t terminate(std::uint32_t exit_code) override;
  ChildState wait_until_ended() override;

 private:
  ChildState read_exit_code();
  HANDLE process_;  // owned by the caller
};

// The pause between polls: a high-resolution waitable timer where the system has one,
// otherwise Sleep(10) topped up by 1 ms when it came back early.
class PollSleeper {
 public:
  PollSleeper();
  void sleep();

 private:
  UniqueHandle timer_;
};

}  // namespace launcher
