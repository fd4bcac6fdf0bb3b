// simdjson_yardstick: the native floor for reading a "send" request. Parses the file's bytes
// with simdjson and walks what the extension reads of each item; prints the median time in
// milliseconds. The parser's buffers are allocated once, before the timed runs, as simdjson is
// meant to be used: a fresh parser per run measures mostly this machine's page faults.
//
//   simdjson_yardstick FILE
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "simdjson_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: simdjson_yardstick FILE\n");
    return 2;
  }
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(argv[1]).get(bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  simdjson::dom::parser parser;
  if (parser.allocate(bytes.size())) {
    std::fprintf(stderr, "cannot allocate the parser for %zu bytes\n", bytes.size());
    return 1;
  }
  std::vector<double> times;
  std::size_t touched = 0;
  for (int run = 0; run < 12; ++run) {
    const auto start = std::chrono::steady_clock::now();
    simdjson::dom::element root;
    if (const auto error = parser.parse(bytes).get(root)) {
      std::fprintf(stderr, "%s: %s\n", argv[1], simdjson::error_message(error));
      return 1;
    }
    touched = tavrel::bench::simdjson_walk(root);
    // The first run touches the parser's pages for the first time.
    if (run > 0)
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  std::printf("%.3f\n", times[times.size() / 2]);
  std::fprintf(stderr, "simdjson_yardstick %s: %zu bytes, %zu touched, median %.3f ms\n", argv[1], bytes.size(),
               touched, times[times.size() / 2]);
  return 0;
}
