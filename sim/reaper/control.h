#pragma once
// reaper-sim.exe's control folder: how a test (or the demo) makes the stand-in do what a user
// would do in REAPER's window. See main.cpp for the commands.
#include <windows.h>

#include <optional>
#include <string>

namespace reaper_sim {

class Host;

class ControlFolder {
 public:
  ControlFolder(Host& host, std::wstring folder);
  ~ControlFolder();
  ControlFolder(const ControlFolder&) = delete;
  ControlFolder& operator=(const ControlFolder&) = delete;

  // Handles the next command file, if any (called by a timer, also inside modal loops).
  void poll();

 private:
  // The reply text for one command.
  std::string run(const std::string& command);

  Host& host_;
  std::wstring folder_;
  UINT_PTR timer_ = 0;
  bool running_ = false;        // a command is running (maybe inside its modal loop)
  bool question_open_ = false;  // a drop is asking
  std::optional<bool> answer_;  // the answer given to it
};

}  // namespace reaper_sim
