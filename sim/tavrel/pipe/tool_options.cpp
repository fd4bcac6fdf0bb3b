/*
 * Turns the arguments of the command line into a ToolOptions and supplies the text helpers that
 * shape a request. parse_tool_options walks the arguments once, sending numbers through
 * parse_millis and hex text through decode_hex, and checks which options may stand together after
 * the walk, so their order on the command line does not matter. The timing options land directly
 * in the ExchangeOptions that exchange() takes. Failures come back as values: a reason string from
 * the parser, an empty optional from the helpers. There is no shared mutable state.
 */
#include "tool_options.h"

#include <charconv>

namespace tavrel_sim {

// A const at namespace scope would be private to this file; the extern declaration in the header
// gives it outside linkage. The defaults quoted in the text repeat those in ExchangeOptions, so
// change both together.
const std::string_view kToolUsage =
    R"(usage: tavrel-pipe [options] REQUEST
       tavrel-pipe [options] -            (the request is read from standard input)
       tavrel-pipe [options] --hex HEX
       tavrel-pipe [options] --hold MS    (no request: connect and write nothing)

Sends one request line to the REAPER extension's pipe and prints the answer to standard output.

  --pipe NAME            pipe to connect to; default: TAVREL_REAPER_SOCK when set and not
                         empty, else \\.\pipe\tavrel-reaper-<your user SID>
  --raw                  send REQUEST exactly as given, with no final line feed
  --crlf                 end REQUEST with a carriage return and a line feed
  --hex HEX              send these bytes exactly (pairs of hex digits, spaces allowed),
                         for example invalid UTF-8: --hex "ff fe 0a"
  --delay MS             wait MS milliseconds after connecting before writing
  --hold MS              after writing, keep the connection open without writing anything
                         for at most MS milliseconds, then hang up (0: hang up at once)
  --connect-timeout MS   give up connecting after MS milliseconds (default 5000); a busy or
                         not yet created pipe is retried until then
  --timeout MS           give up waiting for the answer MS milliseconds after connecting
                         (default 60000)
  -h, --help             show this text

Exit codes: 0 an answer arrived (printed as received), 1 connected but no answer came,
2 could not connect, 3 bad command line or unreadable standard input, 4 an unexpected
failure.
)";

namespace {

// The whole text must be one decimal number from 0 up. "250" gives 250 ms; "10ms" stops early at
// the m, "-5" parses but is negative, and a number too large for long long reports an error, so
// all three give nullopt.
std::optional<std::chrono::milliseconds> parse_millis(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Spaces are skipped only where a pair could begin: "7b 0a" gives the bytes 123 and 10, while "7
// b" fails because the space is taken as the low digit.
std::optional<std::string> decode_hex(std::string_view hex) {
  std::string bytes;
  std::size_t i = 0;
  while (i < hex.size()) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // Checked before the second digit is read, so an odd digit at the end, as in "7b0", is refused
    // without reading past the text.
    if (i + 1 >= hex.size()) return std::nullopt;
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::string frame_request(std::string_view text, Framing framing) {
  std::string bytes(text);
  if (framing == Framing::Crlf) bytes += "\r\n";
  if (framing == Framing::Line) bytes += "\n";
  return bytes;
}

// The line feed goes first, which uncovers a carriage return before it: "a\r\n" becomes "a", and
// "a\n\n" keeps one line feed.
std::string_view without_final_line_break(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

std::expected<ToolOptions, std::string> parse_tool_options(const std::vector<std::string>& args) {
  ToolOptions options;
  bool raw = false;
  bool crlf = false;
  bool hold = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the parse at once and skips the later checks, but an error in an earlier argument
    // has already been returned by then.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    }
    const bool takes_value = arg == "--pipe" || arg == "--hex" || arg == "--delay" || arg == "--hold" ||
                             arg == "--connect-timeout" || arg == "--timeout";
    if (takes_value) {
      if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value");
      // The next argument is taken whatever it looks like, so "--pipe --raw" names a pipe "--raw".
      // arg still refers to the option itself, because it was bound before i moved on.
      const std::string& value = args[++i];
      if (arg == "--pipe") {
        options.pipe = value;
      } else if (arg == "--hex") {
        options.hex = decode_hex(value);
        if (!options.hex) return std::unexpected("--hex needs pairs of hex digits, not \"" + value + "\"");
      } else {
        const auto millis = parse_millis(value);
        if (!millis) return std::unexpected(arg + " needs a number of milliseconds, not \"" + value + "\"");
        if (arg == "--delay") options.exchange.write_delay = *millis;
        if (arg == "--hold") options.exchange.hang_up_after = *millis;
        if (arg == "--connect-timeout") options.exchange.connect_timeout = *millis;
        if (arg == "--timeout") options.exchange.give_up_after = *millis;
        // Remembered separately because --hold is what makes a command line without a request
        // valid.
        hold = hold || arg == "--hold";
      }
    } else if (arg == "--raw") {
      raw = true;
    } else if (arg == "--crlf") {
      crlf = true;
    } else if (arg.starts_with("--")) {
      return std::unexpected("unknown option " + arg);
    } else if (options.request) {
      return std::unexpected("only one request per connection (unexpected \"" + arg + "\")");
    } else {
      options.request = arg;  // also "-", and texts beginning with a single "-"
    }
  }
  if (raw && crlf) return std::unexpected("--raw and --crlf exclude each other");
  // The optionals are tested for presence, not content, so an empty REQUEST still counts as given.
  if (options.hex && (options.request || raw || crlf)) {
    return std::unexpected("--hex gives the exact bytes: no REQUEST, --raw or --crlf with it");
  }
  if (!options.request && !options.hex && !hold) return std::unexpected("no request given");
  options.framing = raw ? Framing::Raw : crlf ? Framing::Crlf : Framing::Line;
  return options;
}

}  // namespace tavrel_sim
