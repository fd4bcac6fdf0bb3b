// memory_bench.exe: what hostile requests make REAPER hold. The stand-in host runs on its own
// (started by bench.sh, nothing else sent to it); this program sends each request over its pipe
// and reads the host process's private bytes before, once the request is answered (and its
// arms' copies are done), and once the arms are disarmed. The goal of each row: once answered,
// at most twice the request plus 16 MiB above the start; after the answer and the disarm, within
// 16 MiB of the start. The highest reading on the way (the answer being written, the request
// being parsed) is shown for information. Each request is the one an outside review reproduced,
// and the one just inside the path limit where the limit now refuses it.
//
//   memory_bench.exe --pipe NAME --files DIR
//
// Private bytes are PrivateUsage; Wine leaves that 0 for another process and reports the same
// commit charge as PagefileUsage, which Windows keeps equal to it.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_result.h"
#include "pipe_client.h"
#include "wav.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

std::string g_pipe;
HANDLE g_host = nullptr;

std::size_t private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(g_host, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

json ask(const std::string& request) {
  tavrel_sim::ExchangeOptions options;
  options.connect_timeout = 30s;
  options.give_up_after = 300s;
  const auto result = tavrel_sim::exchange(g_pipe, request + "\n", options);
  if (!result.connected || result.answer.empty()) {
    std::fprintf(stderr, "no answer (connect error %u)\n", result.connect_error);
    return nullptr;
  }
  return json::parse(result.answer, nullptr, false);
}

// Until the arm's copies are done; the answer of a large arm is large, so not too often.
void wait_for_copies(const std::string& arm) {
  const std::string poll = json{{"v", 1}, {"op", "drop_copies"}, {"arm", arm}}.dump();
  for (int i = 0; i < 600; ++i) {
    const json answer = ask(poll);
    if (!answer.is_object() || !answer.value("ok", false) || answer["result"].value("done", false)) return;
    std::this_thread::sleep_for(200ms);
  }
}

// The highest private bytes seen while it lives, sampled every few milliseconds: what the host
// held at some moment of the request, its answer included.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), private_bytes());
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  ~PeakSampler() { stop(); }
  std::size_t stop() {
    if (!stop_.exchange(true)) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// The host's memory settles: freed blocks may be given back a moment later.
std::size_t settled_private_bytes() {
  std::this_thread::sleep_for(500ms);
  return private_bytes();
}

// start: before the request; held: once it is answered (and its arms' copies are done), with the
// highest reading until then as peak; after: once its arms are disarmed.
struct Outcome {
  std::size_t request_bytes = 0;
  std::size_t start = 0, peak = 0, held = 0, after = 0;
  std::string answer;  // the first answer, shortened
};

void report(const std::string& what, const Outcome& o) {
  const auto above = [&o](std::size_t bytes) {
    return (static_cast<double>(bytes) - static_cast<double>(o.start)) / kMiB;
  };
  const double peak = above(std::max(o.peak, o.held)), held = above(o.held), after = above(o.after);
  const double limit = 2.0 * static_cast<double>(o.request_bytes) / kMiB + 16.0;
  std::printf(
      "%-60s request %.2f MiB: held %+.1f MiB (limit %.1f), after %+.1f MiB (limit 16), peak %+.1f MiB; answer %s\n",
      what.c_str(), static_cast<double>(o.request_bytes) / kMiB, held, limit, after, peak, o.answer.c_str());
  char measured[128];
  std::snprintf(measured, sizeof measured, "held %+.1f MiB, after %+.1f MiB (peak %+.1f MiB)", held, after, peak);
  char goal[96];
  std::snprintf(goal, sizeof goal, "held <= %.1f MiB (2x request + 16), after <= 16 MiB", limit);
  tavrel::bench::result_line("memory: " + what, goal, measured, held <= limit && after <= 16.0);
}

std::string shortened(const json& answer) {
  std::string text = answer.dump();
  return text.size() > 120 ? text.substr(0, 117) + "..." : text;
}

// A send whose copy folder is relative: every sound fails with a reason naming the folder.
Outcome relative_copy_dir_send(std::size_t folder_length) {
  json items = json::array();
  for (int i = 0; i < 2'000; ++i) items.push_back({{"path", "C:\\s" + std::to_string(i) + ".wav"}});
  const std::string request =
      json{{"v", 1},
           {"op", "send"},
           {"payload", {{"items", items}, {"options", {{"copy_dir", "copies\\" + std::string(folder_length, 'x')}}}}}}
          .dump();
  Outcome o;
  o.request_bytes = request.size();
  o.start = settled_private_bytes();
  PeakSampler sampler;
  o.answer = shortened(ask(request));
  o.peak = sampler.stop();
  o.held = o.after = settled_private_bytes();
  return o;
}

// Ten arms of 1,000 copies each of one sound, into an absolute folder that cannot be made.
Outcome ten_arms(const std::string& sound, std::size_t folder_length, const std::string& prefix) {
  const std::string folder = "C:\\" + std::string(folder_length, 'y');
  Outcome o;
  o.start = settled_private_bytes();
  PeakSampler sampler;
  std::vector<std::string> arms;
  for (int a = 0; a < 10; ++a) {
    json items = json::array();
    for (int i = 0; i < 1'000; ++i) items.push_back({{"path", sound}});
    arms.push_back(prefix + std::to_string(a));
    const std::string request =
        json{{"v", 1}, {"op", "drop_arm"}, {"arm", arms.back()}, {"items", items}, {"options", {{"copy_dir", folder}}}}
            .dump();
    o.request_bytes += request.size();
    const json answer = ask(request);
    if (a == 0) o.answer = shortened(answer);
  }
  for (const std::string& arm : arms) wait_for_copies(arm);
  o.peak = sampler.stop();
  o.held = settled_private_bytes();
  for (const std::string& arm : arms) ask(json{{"v", 1}, {"op", "drop_disarm"}, {"arm", arm}}.dump());
  o.after = settled_private_bytes();
  return o;
}

// One arm of 8 MiB whose items are all 0.
Outcome unusable_arm() {
  const std::string head = R"({"v":1,"op":"drop_arm","arm":"zeros","items":[0)";
  const std::string tail = "]}";
  std::string request = head;
  request.reserve(8u << 20);
  while (request.size() + 2 + tail.size() <= (8u << 20)) request += ",0";
  request += tail;
  Outcome o;
  o.request_bytes = request.size();
  o.start = settled_private_bytes();
  PeakSampler sampler;
  o.answer = shortened(ask(request));
  request = std::string();
  wait_for_copies("zeros");
  o.peak = sampler.stop();
  o.held = settled_private_bytes();
  ask(R"({"v":1,"op":"drop_disarm","arm":"zeros"})");
  o.after = settled_private_bytes();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string files;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--pipe") g_pipe = argv[i + 1];
    if (flag == "--files") files = argv[i + 1];
  }
  if (g_pipe.empty() || files.empty()) {
    std::fprintf(stderr, "usage: memory_bench.exe --pipe NAME --files DIR\n");
    return 2;
  }
  const json hello = ask(R"({"v":1,"op":"hello"})");
  if (!hello.is_object() || !hello.contains("host_pid")) {
    std::fprintf(stderr, "memory_bench: the host did not answer hello\n");
    return 1;
  }
  g_host = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, hello["host_pid"].get<DWORD>());
  if (g_host == nullptr || private_bytes() == 0) {
    std::fprintf(stderr, "memory_bench: cannot read the host's memory (%lu)\n", GetLastError());
    return 1;
  }
  const std::string sound = files + "\\kick.wav";
  if (!tavrel::wav::write_test_wav(std::filesystem::path(sound), 0.1)) {
    std::fprintf(stderr, "memory_bench: cannot write %s\n", sound.c_str());
    return 1;
  }
  // The first requests of a process allocate what every later one reuses (the workers' pool
  // among them, whose threads live until the process ends).
  ask(json{{"v", 1}, {"op", "send"}, {"payload", {{"items", json::array()}}}}.dump());
  ten_arms(sound, 200, "warm-");

  report("send, 2,000 items, a 256 KiB relative copy_dir", relative_copy_dir_send(256 * 1024));
  report("send, 2,000 items, a 32,000-character relative copy_dir", relative_copy_dir_send(32'000));
  report("ten drop_arms of 1,000 items, a 40,000-character copy_dir", ten_arms(sound, 40'000, "long-"));
  report("ten drop_arms of 1,000 items, a 32,000-character copy_dir", ten_arms(sound, 32'000, "inside-"));
  report("one 8 MiB drop_arm whose items are all 0", unusable_arm());
  CloseHandle(g_host);
  return 0;
}
