// pipe_bench.exe: how long one request takes over the extension's pipe, against a baseline
// measured in the same run: a minimal server on the same machine that reads one line and
// answers at once, one thread per connection. The ratio is what our serving adds (thread
// start, polling, checks, JSON).
//
//   pipe_bench.exe --pipe NAME [--rounds N]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_result.h"
#include "pipe_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each char becomes one wchar_t of the same value, with no code page involved, so this holds only
// for ASCII. The caller passes a fixed ASCII prefix plus a decimal process id.
std::wstring widen_ascii(const std::string& s) { return {s.begin(), s.end()}; }

// Owns the handle it is given and closes it after one answer. A client that disconnects before
// sending a newline ends the read loop too, and the answer is then still attempted.
void serve_baseline(HANDLE pipe) {
  std::string data;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    data.append(buffer, got);
    // Only the newest chunk is searched, because the earlier ones had no newline. A request with 4
    // MiB of padding takes more than 64 reads of at most 65536 bytes.
    if (std::string_view(buffer, got).find('\n') != std::string_view::npos) break;
  }
  const char answer[] = "{\"ok\":true}\n";
  DWORD written = 0;
  // The - 1 drops the terminating NUL, so the newline is the last byte sent.
  WriteFile(pipe, answer, sizeof answer - 1, &written, nullptr);
  // Blocks until the client has read the answer; closing the handle first could discard bytes
  // still in the pipe.
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
}

void baseline_server(const std::wstring& name) {
  for (;;) {
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    // A client may connect between the two calls. ConnectNamedPipe then returns zero with
    // ERROR_PIPE_CONNECTED, which is a usable connection.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    std::thread(serve_baseline, pipe).detach();
  }
}

struct Stats {
  double median_ms;
  double p90_ms;
  int failures;
};

// The time covers the whole exchange, connecting included. rounds must be at least 1, since the
// result indexes into the sorted times.
Stats measure(const std::string& pipe, const std::string& request, int rounds) {
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto result = tavrel_sim::exchange(pipe, request);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A failed exchange is counted, but its time stays in the sample.
    if (!result.server_ended || result.answer.empty()) ++failures;
    ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  // With 200 rounds these are the sorted entries 100 and 180.
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], failures};
}

void report(const char* what, const Stats& ours, const Stats& base) {
  tavrel::bench::reference_line(std::string("pipe: ") + what + " against a minimal pipe server",
                                tavrel::bench::ratio_text(ours.median_ms / base.median_ms));
  std::printf("%-34s median %7.2f ms (p90 %7.2f)   baseline %7.2f ms (p90 %7.2f)   ratio %5.2f%s\n", what,
              ours.median_ms, ours.p90_ms, base.median_ms, base.p90_ms, ours.median_ms / base.median_ms,
              ours.failures + base.failures > 0 ? "   (some exchanges failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe;
  int rounds = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--pipe") pipe = argv[i + 1];
    if (arg == "--rounds") rounds = std::max(10, std::atoi(argv[i + 1]));
  }
  if (pipe.empty()) {
    std::fprintf(stderr, "usage: pipe_bench.exe --pipe NAME [--rounds N]\n");
    return 2;
  }
  const std::string baseline = "\\\\.\\pipe\\tavrel-bench-baseline-" + std::to_string(GetCurrentProcessId());
  // Detached because its loop has no stop signal; it ends with the process.
  std::thread(baseline_server, widen_ascii(baseline)).detach();

  const std::string hello = "{\"v\":1,\"op\":\"hello\"}\n";
  const std::string large = "{\"v\":1,\"op\":\"hello\",\"pad\":\"" + std::string(4u << 20, 'a') + "\"}\n";
  measure(pipe, hello, 5);  // warm both up
  measure(baseline, hello, 5);

  std::printf("%d rounds each, sequential, one connection per request\n", rounds);
  report("hello (20 bytes)", measure(pipe, hello, rounds), measure(baseline, hello, rounds));
  // The default of 200 rounds gives 10 large ones, 400 gives 20.
  const int large_rounds = std::max(10, rounds / 20);
  report("hello with 4 MiB of padding", measure(pipe, large, large_rounds), measure(baseline, large, large_rounds));
  return 0;
}
