// json_bench: reading a "send" request, from the bytes of the line to the SendRequest the
// placement works on (envelope, operation members, payload), against simdjson parsing the same
// bytes natively; and a connection's peak memory for the largest request.
//
// Built twice. Natively (optimised as the Windows build, without sanitizers, simdjson linked in)
// it times the same reader against simdjson in one process, the two interleaved round by round:
//   json_bench --time FILE LABEL                 the goal: our reader natively against simdjson
// Under Wine:
//   json_bench.exe --write DIR                   writes send-4mib.json and send-32mib.json
//   json_bench.exe --time FILE NATIVE_MS LABEL   the same reader under Wine, against simdjson's
//                                                native time (for information: Wine's heap and
//                                                number parsing are not Windows')
//   json_bench.exe --memory FILE                 peak memory of one connection (fresh process)
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "protocol/connection.h"
#else
#include "simdjson_walk.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_result.h"
#include "protocol/envelope.h"
#include "protocol/op_request.h"
#include "protocol/send_model.h"
#include "support/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// ---- the request generator: deterministic, so that every run measures the same bytes ----

class Random {
 public:
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_ = 20261213;
};

// Words as sound libraries name things, in several scripts (some as JSON escapes).
const std::vector<std::string> kWords = {"Ambience",
                                         "Foley",
                                         "Whoosh",
                                         "Impact",
                                         "Metal",
                                         "Glass",
                                         "Footsteps",
                                         "Gravel",
                                         "Rain",
                                         "Thunder",
                                         "Door",
                                         "Creak",
                                         "Sci-Fi",
                                         "UI Click",
                                         "Explosion",
                                         "Distant",
                                         "Close",
                                         "Räuspern",
                                         "Straße",
                                         "Gießen",
                                         "Überflug",
                                         "Élan",
                                         "Forêt",
                                         "Café",
                                         "Ñandú",
                                         "Señal",
                                         "雨音",
                                         "足音",
                                         "金属",
                                         "衝撃",
                                         "環境音",
                                         "ガラス",
                                         "ドア",
                                         "風の音",
                                         "遠雷",
                                         "Звук",
                                         "Шаги",
                                         "Дождь",
                                         "Κρότος",
                                         "Άνεμος",
                                         "소리",
                                         "발소리",
                                         "🔊",
                                         "🎬",
                                         "🌧️",
                                         "\\u00e9t\\u00e9",
                                         "Say \\\"Hi\\\"",
                                         "Tab\\there",
                                         "Mic\\/A",
                                         "Ocean Wave",
                                         "Bird Chirp",
                                         "Crowd",
                                         "Wind Gust",
                                         "Engine Idle",
                                         "Water Drip",
                                         "Paper Rip"};

std::string words(Random& random, std::size_t count, const char* joint) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += joint;
    text += kWords[random.below(kWords.size())];
  }
  return text;
}

std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string item(Random& random, std::size_t index) {
  const std::string name = words(random, 2 + random.below(4), " ") + " " + std::to_string(index);
  std::string text = "{\"path\":\"D:\\\\Sound Libraries\\\\" + words(random, 1 + random.below(3), "\\\\") + "\\\\" +
                     words(random, 3 + random.below(4), "_") + "_" + std::to_string(index) + ".wav\"";
  text += ",\"name\":\"" + name + "\"";
  char id[40];
  std::snprintf(id, sizeof id, "%016llx-%08llx", static_cast<unsigned long long>(random.next()),
                static_cast<unsigned long long>(random.next() & 0xFFFFFFFF));
  text += ",\"id\":\"" + std::string(id) + "\"";
  if (random.below(3) == 0) text += ",\"rate\":" + number(0.5 + random.unit() * 1.5);
  if (random.below(2) == 0) {
    const double start = random.unit() * 60;
    text += ",\"start_s\":" + number(start) + ",\"end_s\":" + number(start + 0.1 + random.unit() * 30);
  }
  if (random.below(3) != 0) {
    text += ",\"segments\":[";
    const std::size_t count = 1 + random.below(6);
    double at = random.unit() * 5;
    for (std::size_t s = 0; s < count; ++s) {
      const double end = at + 0.05 + random.unit() * 4;
      text += (s > 0 ? ",{\"start_s\":" : "{\"start_s\":") + number(at) + ",\"end_s\":" + number(end) + "}";
      at = end + random.unit() * 2;
    }
    text += "]";
  }
  if (random.below(4) == 0) text += ",\"tags\":[\"" + words(random, 2, "\",\"") + "\"],\"channels\":2";
  return text + "}";
}

// One request line of close to (never above) the given size, its final line feed included.
std::string send_request(std::size_t size, std::size_t& item_count) {
  Random random;
  std::string options =
      R"(,"options":{"stack":"vertical","advance_cursor":true,"gap_s":0.25,"copy_dir":" E:\\Projects\\Film \u00e9t\u00e9\\Audio Files ","segments_layout":"close","segments_gap_s":0.5,"forbidden_dirs":[)";
  for (int i = 0; i < 8; ++i) options += (i > 0 ? ",\"D:\\\\" : "\"D:\\\\") + words(random, 2, "\\\\") + "\"";
  options += "]}}}\n";
  std::string text = R"({"v":1,"op":"send","payload":{"ticket":"bench-)" + std::to_string(size) + R"(","items":[)";
  item_count = 0;
  for (;;) {
    std::string next = (item_count > 0 ? "," : "") + item(random, item_count);
    if (text.size() + next.size() + options.size() + 1 > size) break;
    text += next;
    ++item_count;
  }
  text += "]";
  // Pads with white space to the size asked for.
  text += std::string(size - text.size() - options.size() - 1, ' ');
  return text + options.substr(0, options.size() - 1) + " \n";
}

#endif

// ---- the measured path ----

struct Read {
  std::size_t items = 0, failed = 0, pieces = 0;
};

// The connection's path for one request line: its check that the line is UTF-8, the envelope,
// the operation's members and the payload, exactly as the extension reads a "send" before
// anything is placed (dispatch_request without the host).
std::string read_request(const std::string& line, Read& read) {
  using namespace tavrel::protocol;
  if (!tavrel::support::is_valid_utf8(line)) return "not UTF-8";
  const RequestDispatcher dispatch = [&read](const std::string& op, Request request) -> std::string {
    auto parsed = parse_op_request(op, std::move(request.tree));
    if (!parsed) return "bad op: " + parsed.error();
    auto* send = std::get_if<SendRequestEnvelope>(&*parsed);
    if (send == nullptr) return "not a send";
    send->items = std::move(request.send_items);
    auto payload = tavrel::place::read_send_payload(send->payload, send->items ? &*send->items : nullptr);
    if (!payload && send->items && send->items->too_many_pieces()) {
      // A send this large is refused for its pieces, once every element has been read: what was
      // read is what is measured.
      read.items = send->items->elements;
      read.failed = 0;
      read.pieces = send->items->pieces;
      return "read";
    }
    if (!payload) return "bad payload: " + payload.error();
    read.items = payload->items.size();
    read.failed = payload->failed.size();
    read.pieces = 0;
    for (const auto& item : payload->items) read.pieces += item.segments ? item.segments->size() : 1;
    return "read";
  };
  return handle_line(line, dispatch, /*valid_utf8=*/true);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

#ifdef _WIN32
void result(const std::string& name, const char* goal, const std::string& measured, bool met) {
  std::printf("result|%s|%s|%s|%s\n", name.c_str(), goal, measured.c_str(), met ? "met" : "missed");
}

int write_files(const std::string& folder) {
  for (const std::size_t mib : {4u, 32u}) {
    std::size_t items = 0;
    const std::string text = send_request(mib == 32 ? tavrel::protocol::kMaxRequestBytes : mib << 20, items);
    const std::string path = folder + "\\send-" + std::to_string(mib) + "mib.json";
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s: %zu bytes, %zu items\n", path.c_str(), text.size(), items);
  }
  return 0;
}

int time_file(const char* path, double native_ms, const std::string& label) {
  const std::string line = read_file(path);
  Read read;
  if (const std::string outcome = read_request(line, read); outcome != "read" || read.failed != 0 || read.items == 0) {
    std::fprintf(stderr, "%s: not read as a send (%s, %zu failed)\n", path, outcome.c_str(), read.failed);
    return 1;
  }
  const int runs = line.size() > (8u << 20) ? 5 : 11;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    read_request(line, read);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double ours = median(times);
  const double ratio = ours / native_ms;
  std::printf("%-34s %zu items, %zu pieces: median of %d %9.1f ms, simdjson natively %7.1f ms, ratio %5.1fx\n",
              ("send request read " + label + " under Wine").c_str(), read.items, read.pieces, runs, ours, native_ms,
              ratio);
  char measured[64];
  std::snprintf(measured, sizeof measured, "%.1fx simdjson natively", ratio);
  tavrel::bench::reference_line("send request read " + label + ", under Wine", measured);
  return 0;
}

std::size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// A fresh process: the request arrives in the connection's read size, into a growing string as
// the connection reads it, and is read as above. The peak resident memory of the process over
// the run, less that before the first byte arrived, is the connection's peak.
int measure_memory(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::size_t before = peak_working_set();
  std::size_t size = 0;
  {
    std::string line;
    std::vector<char> chunk(tavrel::protocol::kReadChunk);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      line.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    size = line.size();
    Read read;
    if (read_request(line, read) != "read" || read.items == 0) {
      std::fprintf(stderr, "%s: not read as a send\n", path);
      return 1;
    }
  }
  const std::size_t peak = peak_working_set() - before;
  const double ratio = static_cast<double>(peak) / static_cast<double>(size);
  std::printf("%-34s request %zu bytes, peak %zu bytes above the start, %.2fx the request\n",
              "connection peak memory 32 MiB", size, peak, ratio);
  char measured[32];
  std::snprintf(measured, sizeof measured, "%.2fx", ratio);
  result("connection peak memory 32 MiB", "<= 4x request", measured, ratio <= 4.0);
  return 0;
}

#else

// Our reader and simdjson on the same bytes in one process, round by round, so that whatever
// else the machine does falls on both; the parser's buffers are allocated once, as simdjson is
// meant to be used. The first round of each touches its pages for the first time and is left out.
int time_natively(const char* path, const std::string& label) {
  const std::string line = read_file(path);
  Read read;
  if (const std::string outcome = read_request(line, read); outcome != "read" || read.failed != 0 || read.items == 0) {
    std::fprintf(stderr, "%s: not read as a send (%s, %zu failed)\n", path, outcome.c_str(), read.failed);
    return 1;
  }
  const simdjson::padded_string bytes(line);
  simdjson::dom::parser parser;
  if (parser.allocate(bytes.size())) {
    std::fprintf(stderr, "cannot allocate the parser for %zu bytes\n", bytes.size());
    return 1;
  }
  const int runs = line.size() > (8u << 20) ? 7 : 15;
  std::vector<double> ours, floor;
  std::size_t touched = 0;
  for (int i = 0; i <= runs; ++i) {
    auto start = Clock::now();
    simdjson::dom::element root;
    if (const auto error = parser.parse(bytes).get(root)) {
      std::fprintf(stderr, "%s: %s\n", path, simdjson::error_message(error));
      return 1;
    }
    touched += tavrel::bench::simdjson_walk(root);
    const double simdjson_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    read_request(line, read);
    const double ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i == 0) continue;
    floor.push_back(simdjson_ms);
    ours.push_back(ours_ms);
  }
  const double ratio = median(ours) / median(floor);
  std::printf("%-34s %zu items, %zu pieces: medians of %d, ours %9.1f ms, simdjson %7.1f ms, ratio %5.1fx (%zu)\n",
              ("send request read " + label + " natively").c_str(), read.items, read.pieces, runs, median(ours),
              median(floor), ratio, touched);
  tavrel::bench::result_line("send request read " + label + ", natively", "<= 3x simdjson natively",
                             tavrel::bench::ratio_text(ratio), ratio <= 3.0);
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
#ifdef _WIN32
  if (mode == "--write" && argc == 3) return write_files(argv[2]);
  if (mode == "--time" && argc == 5) return time_file(argv[2], std::atof(argv[3]), argv[4]);
  if (mode == "--memory" && argc == 3) return measure_memory(argv[2]);
  std::fprintf(stderr, "usage: json_bench.exe --write DIR | --time FILE NATIVE_MS LABEL | --memory FILE\n");
#else
  if (mode == "--time" && argc == 4) return time_natively(argv[2], argv[3]);
  std::fprintf(stderr, "usage: json_bench --time FILE LABEL\n");
#endif
  return 2;
}
