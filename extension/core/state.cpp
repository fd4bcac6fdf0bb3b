#include "core/state.h"

#include <atomic>
#include <mutex>

namespace tavrel::core {
namespace {

std::atomic<bool> g_shutting_down{false};

// Set once on the main thread during load, before any other thread of ours exists.
std::optional<std::string> g_reaper_version;
std::atomic<bool> g_test_mode{false};

std::mutex g_resource_path_mutex;
std::optional<std::string> g_resource_path;

std::mutex g_endpoint_problem_mutex;
std::optional<std::string> g_endpoint_problem;

}  // namespace

bool shutting_down() { return g_shutting_down.load(); }
void set_shutting_down() { g_shutting_down.store(true); }

std::optional<std::string> reaper_version() { return g_reaper_version; }
void set_reaper_version(std::string version) {
  if (!g_reaper_version) g_reaper_version = std::move(version);
}

std::optional<std::string> resource_path() {
  const std::lock_guard lock(g_resource_path_mutex);
  return g_resource_path;
}
void set_resource_path(std::string path) {
  const std::lock_guard lock(g_resource_path_mutex);
  g_resource_path = std::move(path);
}

bool test_mode() { return g_test_mode.load(); }
void set_test_mode(bool on) { g_test_mode.store(on); }

std::optional<std::string> endpoint_problem() {
  const std::lock_guard lock(g_endpoint_problem_mutex);
  return g_endpoint_problem;
}
void set_endpoint_problem(std::string problem) {
  const std::lock_guard lock(g_endpoint_problem_mutex);
  g_endpoint_problem = std::move(problem);
}

}  // namespace tavrel::core
