#include "core/state.h"

#include <atomic>
#include <mutex>

namespace tavrel::core {
namespace {

// The process-wide state several parts read. Never destroyed: threads that outlive the unload
// still read it, also while the process's static destructors run.
struct ProcessState {
  std::atomic<bool> shutting_down{false};
  // Set once on the main thread during load, before any other thread of ours exists.
  std::optional<std::string> reaper_version;
  std::atomic<bool> test_mode{false};

  std::mutex resource_path_mutex;
  std::optional<std::string> resource_path;

  std::atomic<void*> extensions_menu{nullptr};

  std::mutex endpoint_problem_mutex;
  std::optional<std::string> endpoint_problem;
};
ProcessState& state() {
  static auto* const record = new ProcessState;
  return *record;
}

}  // namespace

bool shutting_down() { return state().shutting_down.load(); }
void set_shutting_down() { state().shutting_down.store(true); }

std::optional<std::string> reaper_version() { return state().reaper_version; }
void set_reaper_version(std::string version) {
  if (!state().reaper_version) state().reaper_version = std::move(version);
}

std::optional<std::string> resource_path() {
  ProcessState& s = state();
  const std::lock_guard lock(s.resource_path_mutex);
  return s.resource_path;
}
void set_resource_path(std::string path) {
  ProcessState& s = state();
  const std::lock_guard lock(s.resource_path_mutex);
  s.resource_path = std::move(path);
}

bool test_mode() { return state().test_mode.load(); }
void set_test_mode(bool on) { state().test_mode.store(on); }

void* extensions_menu() { return state().extensions_menu.load(); }
void set_extensions_menu(void* menu) { state().extensions_menu.store(menu); }

std::optional<std::string> endpoint_problem() {
  ProcessState& s = state();
  const std::lock_guard lock(s.endpoint_problem_mutex);
  return s.endpoint_problem;
}
void set_endpoint_problem(std::string problem) {
  ProcessState& s = state();
  const std::lock_guard lock(s.endpoint_problem_mutex);
  s.endpoint_problem = std::move(problem);
}

}  // namespace tavrel::core
