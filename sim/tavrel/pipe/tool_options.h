#pragma once
// The command line of tavrel-pipe.exe, read into what one exchange needs.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipe_client.h"

namespace tavrel_sim {

enum class Framing {
  Line,  // the request and a line feed (the default)
  Crlf,  // the request, a carriage return and a line feed
  Raw,   // the request exactly as given
};

struct ToolOptions {
  bool help = false;
  std::optional<std::string> pipe;     // --pipe; unset: the extension's default name
  std::optional<std::string> request;  // the REQUEST argument; "-" reads standard input
  std::optional<std::string> hex;      // --hex: the exact bytes, already decoded
  Framing framing = Framing::Line;
  ExchangeOptions exchange;
};

extern const std::string_view kToolUsage;

// Arguments after the program name, as UTF-8. An error is a one-line reason.
std::expected<ToolOptions, std::string> parse_tool_options(const std::vector<std::string>& args);

// The bytes to write for a request text.
std::string frame_request(std::string_view text, Framing framing);

// Text read from standard input without its one final line break (LF or CR LF), which ends
// the text rather than belonging to it.
std::string_view without_final_line_break(std::string_view text);

// "7b 0a", "7B0A": pairs of hex digits, spaces allowed between pairs.
std::optional<std::string> decode_hex(std::string_view hex);

}  // namespace tavrel_sim
