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
    if (c == '\0')
      return std::unexpected(fmt::format("parse error at line {}, column {}: unexpected NUL byte", line, column));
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
        return std::unexpected(
            fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxNesting, line, column));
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

bool is_integer_literal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Builds the value tree as the library's own parser does, and notes the top-level members
// whose integer did not fit: "v" of 2^64 must read as an unsupported version, not a float.
class TreeWithOversizedIntegers {
 public:
  using json = nlohmann::json;
  TreeWithOversizedIntegers(json& root, OversizedIntegers* oversized) : dom_(root), oversized_(oversized) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& literal) {
    if (oversized_ != nullptr && depth_ == 1 && top_is_object_ && is_integer_literal(literal)) {
      (*oversized_)[key_] = literal;
    }
    return dom_.number_float(v, literal);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (depth_++ == 0) top_is_object_ = true;
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      key_ = k;
      if (oversized_ != nullptr) oversized_->erase(key_);  // a later duplicate replaces the value
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, last_token, e);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  OversizedIntegers* oversized_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::string key_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, OversizedIntegers* oversized) {
  if (auto nesting = check_nesting(text); !nesting) return std::unexpected(nesting.error());
  if (oversized != nullptr) oversized->clear();
  try {
    nlohmann::json root;
    TreeWithOversizedIntegers tree(root, oversized);
    nlohmann::json::sax_parse(text.begin(), text.end(), &tree);
    return root;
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
