// REAPER unloads the extension while clients are connected, frees the library and goes on
// for a while: the endpoint's threads, which are never stopped, must not take it down.
#include <gtest/gtest.h>

#include <thread>

#include "pipe_client.h"
#include "sim_process.h"
#include "support/handles.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Connects as a Win32 client does: while every instance is taken (the accept thread has not put
// the next one in place yet, which takes long on a loaded machine), waits for one, up to 5 s.
HANDLE connect(const std::wstring& pipe) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    const HANDLE h =
        CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return h;
    WaitNamedPipeW(pipe.c_str(), 20);
  }
  return INVALID_HANDLE_VALUE;
}

// A client that connected and said nothing, and one that stopped in the middle of its request.
struct IdleClients {
  explicit IdleClients(const std::wstring& pipe) {
    silent.reset(connect(pipe));
    midway.reset(connect(pipe));
    DWORD written = 0;
    if (midway) WriteFile(midway.get(), "{\"v\":1,\"op\":", 12, &written, nullptr);
  }
  support::UniqueFile silent;
  support::UniqueFile midway;
};

TEST(Unload, StoppingWhileClientsAreConnectedNeverCrashes) {
  for (int round = 0; round < 20; ++round) {
    SimProcess sim;
    ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
    const IdleClients clients(sim.pipe());
    ASSERT_TRUE(clients.silent && clients.midway) << "round " << round;
    EXPECT_EQ(sim.stop(), 0u) << "round " << round << ": " << sim.stderr_text();
  }
}

TEST(Unload, TheEndpointOutlivesTheFreedLibrary) {
  SimProcess sim({.args = {L"--linger-ms", L"5000"}});
  ASSERT_TRUE(sim.wait_listening()) << sim.stderr_text();
  IdleClients clients(sim.pipe());
  sim.request_stop();
  for (int i = 0; i < 1500 && sim.stdout_text().find("reaper-sim: library freed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(sim.stdout_text().find("reaper-sim: library freed"), std::string::npos) << sim.stdout_text();

  // The clients from before finish or leave, and a new one is still answered by the threads.
  clients.midway.reset();
  clients.silent.reset();
  const auto result = tavrel_sim::exchange(narrow(sim.pipe()), "{\"v\":1,\"op\":\"hello\"}\n");
  EXPECT_TRUE(result.answer.starts_with("{\"ext_version\":\"0.7.4\"")) << result.answer;
  EXPECT_EQ(sim.stop(), 0u) << sim.stderr_text();
}

}  // namespace
}  // namespace tavrel::testing
