#pragma once
// A small pipe server for the client's tests. It serves its connections one after another on a
// thread of its own and records what each client sent; how it behaves is set by a plan.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::testing {

struct ServerPlan {
  std::chrono::milliseconds create_after{0};          // the pipe does not exist before
  std::chrono::milliseconds request_deadline{10000};  // nothing arrived by then: close, no answer
  std::size_t read_limit = 32u << 20;                 // stops reading here, as the extension does
  std::string answer = "{\"ok\":true}\n";             // written once the request is read; "" for none
  DWORD max_instances = PIPE_UNLIMITED_INSTANCES;
  int connections = 1;
  std::optional<std::string> name;  // default: a fresh name for this server
};

struct Served {
  std::string request;       // the bytes read, up to the first read that brought a line feed
  bool client_left = false;  // the stream ended before a line feed
  bool timed_out = false;    // nothing arrived before the deadline
};

class TestPipeServer {
 public:
  explicit TestPipeServer(ServerPlan plan);
  ~TestPipeServer();
  TestPipeServer(const TestPipeServer&) = delete;
  TestPipeServer& operator=(const TestPipeServer&) = delete;

  const std::string& name() const { return name_; }

  // The index-th connection once it has been served; nothing if it was not within the wait.
  std::optional<Served> served(std::size_t index, std::chrono::milliseconds wait = std::chrono::seconds(60));

 private:
  void run();
  bool serve_one();

  ServerPlan plan_;
  std::string name_;
  HANDLE stop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Served> served_;
  std::thread thread_;
};

// A pipe name no other test process uses.
std::string unique_pipe_name(std::string_view role);

}  // namespace tavrel::testing
