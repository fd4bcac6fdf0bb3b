#include "protocol/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavrel::protocol {
namespace {

// A number in the text that is too large to be finite. The parser refuses those, so the text
// it reads holds a finite stand-in of the same length (columns in error messages stay right),
// and the tree gets the infinity back when the parser reports that number.
struct TooLarge {
  std::size_t number;  // how many numbers the parser reports before this one
  std::size_t offset, length;
  double value;
};

// The length of the JSON number at the start of text, as the parser's lexer takes it; 0 when
// the text holds no whole number there (the parser then stops with an error).
std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (i >= text.size() || text[i] < '1' || text[i] > '9' || digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

struct Scan {
  std::vector<TooLarge> too_large;
};

// One pass outside strings: counts nesting and reports where the limit was crossed, refuses NUL
// bytes (which JSON never allows raw and which the parser would take for the end of input),
// and finds the numbers too large to be finite where the parser will read a value.
std::expected<Scan, std::string> scan(std::string_view text) {
  Scan found;
  std::vector<bool> in_object;  // per open container
  bool value_next = true;       // what follows is a value: at the start, after '[', ':' or an array's ','
  std::size_t numbers = 0;      // numbers the parser will have reported before this point
  std::size_t line = 1;
  std::size_t column = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // the parser skips a byte order mark
  column = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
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
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool value_here = value_next;
    value_next = false;
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (in_object.size() == kMaxNesting) {
        return std::unexpected(
            fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxNesting, line, column));
      }
      in_object.push_back(c == '{');
      value_next = c == '[';
    } else if (c == ']' || c == '}') {
      if (!in_object.empty()) in_object.pop_back();
    } else if (c == ':') {
      value_next = true;
    } else if (c == ',') {
      value_next = !in_object.empty() && !in_object.back();
    } else if (value_here && (c == '-' || (c >= '0' && c <= '9'))) {
      // Only where a value may stand: a number anywhere else, or one that is not whole, stops
      // the parser, and nothing after it matters.
      const std::size_t length = number_length(text.substr(i));
      if (length > 0) {
        if (const auto infinite = infinite_number(text.substr(i, length))) {
          found.too_large.push_back({numbers, i, length, *infinite});
        }
        ++numbers;
        column += length - 1;
        i += length - 1;
      }
    }
  }
  return found;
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

// Builds the value tree as the library's own parser does, puts back the numbers too large to
// be finite, and notes the integers that did not fit: "v" of 2^64 must read as an unsupported
// version, not a float.
class Tree {
 public:
  using json = nlohmann::json;
  Tree(json& root, std::string_view text, const std::vector<TooLarge>& too_large, OversizedIntegers* oversized)
      : dom_(root), text_(text), too_large_(too_large), oversized_(oversized) {}

  bool null() {
    element_done();
    return dom_.null();
  }
  bool boolean(bool v) {
    element_done();
    return dom_.boolean(v);
  }
  bool number_integer(json::number_integer_t v) {
    ++numbers_;
    element_done();
    return dom_.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    ++numbers_;
    element_done();
    return dom_.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& literal) {
    const json::string_t* written = &literal;
    json::string_t original;
    if (next_ < too_large_.size() && too_large_[next_].number == numbers_) {
      const TooLarge& number = too_large_[next_++];
      v = number.value;
      original = text_.substr(number.offset, number.length);
      written = &original;
    }
    ++numbers_;
    if (oversized_ != nullptr && is_integer_literal(*written)) note(*written);
    element_done();
    return dom_.number_float(v, *written);
  }
  bool string(json::string_t& v) {
    element_done();
    return dom_.string(v);
  }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    element_done();
    if (depth_++ == 0) top_is_object_ = true;
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      key_ = k;
      if (oversized_ != nullptr) {  // a later duplicate replaces the value
        oversized_->members.erase(key_);
        oversized_->first_elements.erase(key_);
      }
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    element_done();
    if (depth_++ == 1 && top_is_object_) {
      in_member_array_ = true;
      element_ = 0;
    }
    return dom_.start_array(n);
  }
  bool end_array() {
    if (--depth_ == 1) in_member_array_ = false;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, last_token, e);
  }

 private:
  bool in_member_array() const { return in_member_array_ && depth_ == 2; }

  // Called for every value before it is added; counts the elements of a member's array.
  void element_done() {
    if (in_member_array()) ++element_;
  }

  void note(const std::string& literal) {
    if (depth_ == 1 && top_is_object_) {
      oversized_->members[key_] = literal;
    } else if (in_member_array()) {
      oversized_->first_elements.try_emplace(key_, OversizedIntegers::Element{element_, literal});
    }
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::string_view text_;
  const std::vector<TooLarge>& too_large_;
  std::size_t next_ = 0;     // the next of too_large_ to come
  std::size_t numbers_ = 0;  // numbers reported so far
  OversizedIntegers* oversized_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool in_member_array_ = false;  // inside the array that is a top-level member's value
  std::size_t element_ = 0;       // that array's element being read
  std::string key_;
};

}  // namespace

std::optional<double> infinite_number(std::string_view literal) {
  const bool negative = literal.starts_with('-');
  const std::string_view unsigned_part = literal.substr(negative ? 1 : 0);
  const std::size_t exponent_at = unsigned_part.find_first_of("eE");
  const std::string_view mantissa = unsigned_part.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  // Without an exponent, fewer than 309 digits before the point stay below 10^308.
  if (exponent_at == std::string_view::npos && std::min(point, mantissa.size()) <= 308) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error == std::errc() && end == literal.data() + literal.size()) {
    return std::isinf(value) ? std::optional<double>(value) : std::nullopt;
  }
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Out of range either way: the power of ten of the first significant digit tells which.
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t whole = std::min(point, mantissa.size());
  std::int64_t power =
      first < whole ? static_cast<std::int64_t>(whole - 1 - first) : -static_cast<std::int64_t>(first - point);
  if (exponent_at != std::string_view::npos) {
    std::string_view exponent = unsigned_part.substr(exponent_at + 1);
    const bool below = exponent.starts_with('-');
    if (below || exponent.starts_with('+')) exponent.remove_prefix(1);
    std::int64_t e = 0;
    constexpr std::int64_t kFarEnough = std::int64_t{1} << 40;  // beyond any digit count
    for (const char c : exponent) e = std::min(e * 10 + (c - '0'), kFarEnough);
    power += below ? -e : e;
  }
  if (power < 0) return std::nullopt;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text, OversizedIntegers* oversized) {
  auto scanned = scan(text);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (oversized != nullptr) *oversized = {};
  // The parser reads finite stand-ins; the tree gets the infinities.
  std::string stand_ins;
  if (!scanned->too_large.empty()) {
    stand_ins.assign(text);
    for (const TooLarge& number : scanned->too_large) {
      stand_ins.replace(number.offset, number.length, "0." + std::string(number.length - 2, '0'));
    }
  }
  const std::string_view parsed = scanned->too_large.empty() ? text : std::string_view(stand_ins);
  try {
    nlohmann::json root;
    Tree tree(root, text, scanned->too_large, oversized);
    nlohmann::json::sax_parse(parsed.begin(), parsed.end(), &tree);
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
