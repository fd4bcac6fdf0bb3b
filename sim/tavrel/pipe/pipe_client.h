#pragma once
// The Tavrel side of one pipe connection, for tests, the demo and tavrel-pipe.exe: connect,
// write a request exactly as given, read the answer to the end of the stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel_sim {

struct ExchangeOptions {
  // Connecting retries while the pipe is busy (231) or does not exist yet (2), as a server
  // between two instances looks like that; after this long it gives up.
  std::chrono::milliseconds connect_timeout{5000};
  // Pause between connecting and the first byte written.
  std::chrono::milliseconds write_delay{0};
  // When set, the client hangs up this long after the request was written (or, for an empty
  // request, after the pause), even if the server has not ended the stream: 0 hangs up at once.
  // Unset, it reads until the server ends the stream.
  std::optional<std::chrono::milliseconds> hang_up_after;
  // Counted from the connection; a safety net so that a stuck server cannot hang a test.
  std::chrono::milliseconds give_up_after{60000};
};

struct ExchangeResult {
  bool connected = false;
  // When not connected: the last error (2 no pipe, 231 busy, 230 the name is not a pipe, ...).
  std::uint32_t connect_error = 0;

  std::size_t bytes_written = 0;  // how much of the request the server took
  std::uint32_t write_error = 0;  // 0 when the whole request was written

  std::string answer;  // every byte the server wrote, unchanged
  // How the exchange ended; exactly one is true once connected, unless read_error is set.
  bool server_ended = false;     // the server closed its end: the answer is complete
  bool hung_up = false;          // hang_up_after passed first
  bool gave_up = false;          // give_up_after passed first
  std::uint32_t read_error = 0;  // a read failure other than the end of the stream
};

// One exchange on the named pipe (UTF-8 name, such as \\.\pipe\tavrel-reaper-S-1-5-...).
// The request is written from a second thread while this one reads, so a server that stops
// reading part-way (at its size limit) and answers cannot deadlock the exchange.
ExchangeResult exchange(std::string_view pipe_name, std::string_view request, const ExchangeOptions& options = {});

}  // namespace tavrel_sim
