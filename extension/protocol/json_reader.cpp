#include "protocol/json_reader.h"

#include <fmt/format.h>

namespace tavrel::protocol {
namespace {

// Counts nesting outside strings and reports where the limit was crossed. Also refuses NUL
// bytes, which JSON never allows raw and which the parser would take for the end of input.
std::expected<void, std::string> check_nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (c == '\0') return std::unexpected(fmt::format("parse error at line {}, column {}: unexpected NUL byte", line, column));
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return std::unexpected(fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxNesting, line,
                                           column));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// The parser quotes the whole token it stopped in ("last read: '...'"), which for an
// unterminated string is the rest of a request of up to 32 MiB. Keep the start of it.
std::string shorten_last_read(std::string description) {
  constexpr std::string_view kMarker = "last read: '";
  constexpr std::size_t kKeep = 64;
  const auto start = description.find(kMarker);
  if (start == std::string::npos) return description;
  const std::size_t from = start + kMarker.size();
  const auto end = description.rfind('\'');
  if (end == std::string::npos || end < from || end - from <= kKeep) return description;
  std::size_t cut = from + kKeep;
  while (cut > from && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return description.substr(0, cut) + "..." + description.substr(end);
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text) {
  if (auto nesting = check_nesting(text); !nesting) return std::unexpected(nesting.error());
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without the tag.
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::unexpected(shorten_last_read(std::string(what)));
  }
}

}  // namespace tavrel::protocol
