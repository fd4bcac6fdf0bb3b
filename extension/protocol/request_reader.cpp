#include "protocol/request_reader.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "support/utf8.h"

namespace tavrel::protocol {
namespace {

// A request object whose payload.items elements are read straight from the text into the
// members a sound reads (place::FlatItem), each sound as its element ends. Everything is checked
// as strictly as read_json checks it; whatever this does not take on (a duplicate "payload" or
// "items", a number too small for a double, nesting deeper than read_json allows, any invalid
// text) makes run() false, and read_json reads the request.
class ItemsScanner {
 public:
  ItemsScanner(std::string_view text, bool valid_utf8)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), valid_utf8_(valid_utf8) {}

  // Whether the text is valid JSON and payload.items, an array, was read apart.
  bool run() {
    // Checked once for the whole text, so that strings are scanned without decoding characters.
    if (!valid_utf8_ && !support::is_valid_utf8({begin_, static_cast<std::size_t>(end_ - begin_)})) return false;
    if (!next_is('{')) return false;
    int payload_keys = 0;
    const bool valid = members([&](std::string_view key) {
      // A later duplicate would replace the payload in a value tree.
      if (key == "payload") return ++payload_keys == 1 && payload();
      return skip_value();
    });
    skip_space();
    return valid && p_ == end_ && found_;
  }

  std::size_t items_begin() const { return items_begin_; }
  std::size_t items_end() const { return items_end_; }
  place::ReadItems take_items() { return std::move(items_); }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool next_is(char c) {
    skip_space();
    return p_ < end_ && *p_ == c;
  }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++p_;
    return true;
  }

  // The object next in the text, each member's value read by on_member(key).
  template <class OnMember>
  bool members(OnMember on_member) {
    if (!take('{') || ++depth_ > kMaxNesting) return false;
    if (!take('}')) {
      do {
        std::string_view key;
        if (!key_text(key) || !on_member(key)) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    --depth_;
    return true;
  }

  // The array next in the text, each element read by on_element().
  template <class OnElement>
  bool elements(OnElement on_element) {
    if (!take('[') || ++depth_ > kMaxNesting) return false;
    if (!take(']')) {
      do {
        if (!on_element()) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    --depth_;
    return true;
  }

  bool payload() {
    if (!next_is('{')) return skip_value();  // no items to read apart
    int items_keys = 0;
    return members([&](std::string_view key) {
      if (key == "items") return ++items_keys == 1 && (next_is('[') ? items() : skip_value());
      return skip_value();
    });
  }

  bool items() {
    items_begin_ = static_cast<std::size_t>(p_ - begin_);  // at its '['
    const bool read = elements([this] {
      if (!element()) return false;
      if (items_.size() == kItemsSampled) reserve_for_the_rest();
      return true;
    });
    if (!read) return false;
    items_end_ = static_cast<std::size_t>(p_ - begin_);
    found_ = true;
    return true;
  }

  bool element() {
    for (place::FlatScalar& field : item_.fields) field.kind = place::FlatKind::absent;
    item_.segments = {};
    item_.loudness.kind = place::FlatLoudness::Kind::absent;
    item_.is_object = next_is('{');
    const bool read = !item_.is_object ? skip_value() : members([this](std::string_view key) {
      if (key == "segments") return segments();
      if (key == "loudness") return loudness();
      if (const auto field = field_of(key)) return scalar(item_[*field]);
      return skip_value();
    });
    if (!read) return false;
    if (item_.segments.kind == place::FlatSegments::Kind::array) {
      item_.segments.elements = std::span(segments_).first(segments_used_);
    }
    items_.read(item_);
    return true;
  }

  // Growing the list of sounds by doubling would touch about three times its final memory, which
  // costs more than reading the text. So its length is guessed from the first elements' size,
  // within a bound of twice the request's bytes; a wrong guess only grows it as usual.
  static constexpr std::size_t kItemsSampled = 64;
  void reserve_for_the_rest() {
    const auto sampled = static_cast<std::size_t>(p_ - begin_) - items_begin_;
    const auto rest = static_cast<std::size_t>(end_ - p_);
    const std::size_t guess = kItemsSampled + rest / (sampled / kItemsSampled + 1) + 1;
    const std::size_t bound = 2 * static_cast<std::size_t>(end_ - begin_) / sizeof(place::SendItem);
    items_.items.reserve(std::min({guess, bound, place::kMaxPieces}));
  }

  static std::optional<place::ItemField> field_of(std::string_view key) {
    for (std::size_t i = 0; i < place::kItemFieldNames.size(); ++i) {
      const std::string_view name = place::kItemFieldNames[i];
      if (name.size() == key.size() && name[0] == key[0] && name == key) return static_cast<place::ItemField>(i);
    }
    return std::nullopt;
  }

  bool segments() {
    skip_space();
    if (p_ == end_) return false;
    if (*p_ != '[') {
      const bool null = end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0;
      item_.segments.kind = null ? place::FlatSegments::Kind::null : place::FlatSegments::Kind::other;
      return skip_value();
    }
    item_.segments.kind = place::FlatSegments::Kind::array;
    segments_used_ = 0;
    return elements([this] {
      // Reused from item to item: a new one is 136 bytes to clear, for every segment.
      if (segments_used_ == segments_.size()) segments_.emplace_back();
      place::FlatSegment& segment = segments_[segments_used_++];
      segment.start_s.kind = segment.end_s.kind = place::FlatKind::absent;
      segment.is_object = next_is('{');
      if (!segment.is_object) return skip_value();
      return members([this, &segment](std::string_view key) {
        if (key == "start_s") return scalar(segment.start_s);
        if (key == "end_s") return scalar(segment.end_s);
        return skip_value();
      });
    });
  }

  bool loudness() {
    place::FlatLoudness& value = item_.loudness;
    value.measure.kind = value.target.kind = value.match.kind = place::FlatKind::absent;
    skip_space();
    if (p_ == end_) return false;
    if (*p_ != '{') {
      const bool null = end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0;
      value.kind = null ? place::FlatLoudness::Kind::null : place::FlatLoudness::Kind::other;
      return skip_value();
    }
    value.kind = place::FlatLoudness::Kind::object;
    return members([this, &value](std::string_view key) {
      if (key == "measure") return scalar(value.measure);
      if (key == "target") return scalar(value.target);
      if (key == "match") return scalar(value.match);
      return skip_value();
    });
  }

  // A member's value where a sound reads it.
  bool scalar(place::FlatScalar& value) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        value.kind = place::FlatKind::string;
        return string(value.text, value.decoded);
      case '{':
      case '[': {
        // Kept as written: the few members that hold containers ("meta", "markers") read it again.
        const char* const start = p_;
        value.kind = place::FlatKind::container;
        if (!skip_value()) return false;
        value.text = {start, static_cast<std::size_t>(p_ - start)};
        return true;
      }
      case 't':
      case 'f':
        value.kind = place::FlatKind::boolean;
        value.boolean = *p_ == 't';
        return literal(value.boolean ? "true" : "false");
      case 'n':
        value.kind = place::FlatKind::null;
        return literal("null");
      default:
        value.kind = place::FlatKind::number;
        return number(value.number);
    }
  }

  // Any value, checked and dropped.
  bool skip_value() {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return skip_string();
      case '{':
        return members([this](std::string_view) { return skip_value(); });
      case '[':
        return elements([this] { return skip_value(); });
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        double ignored = 0;
        return number(ignored);
      }
    }
  }

  // A member's name and the colon after it.
  bool key_text(std::string_view& key) { return take('"') && string(key, key_) && take(':'); }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // JSON's number grammar, then the value as strtod would round it; one too large to be finite
  // is an infinity, as read_json makes it.
  bool number(double& value) {
    const char* const start = p_;
    const char* q = p_;
    const auto digits = [&q, this] {
      const char* const from = q;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
      return q > from;
    };
    if (q < end_ && *q == '-') ++q;
    if (q < end_ && *q == '0') {
      ++q;
    } else if (!digits()) {
      return false;
    }
    if (q < end_ && *q == '.') {
      ++q;
      if (!digits()) return false;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (!digits()) return false;
    }
    p_ = q;
    const auto [end, error] = std::from_chars(start, q, value);
    if (error == std::errc::result_out_of_range) {
      const auto infinite = infinite_number({start, static_cast<std::size_t>(q - start)});
      if (!infinite) return false;
      value = *infinite;
      return true;
    }
    return error == std::errc() && end == q;
  }

  // The first byte from p that ends a run of plain text: a quote, a backslash or a control
  // character. The whole text is valid UTF-8 (run or the caller checked it first), so bytes beyond
  // ASCII are plain text here.
  static const char* plain_end(const char* p, const char* end) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A byte is at most 0x1F exactly when the unsigned minimum with 0x1F leaves it unchanged.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
      if (const int mask = _mm_movemask_epi8(stop); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
    for (; p < end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end;
  }

  bool hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The escape after a backslash at p_, appended to out as UTF-8 when out is given. An unpaired
  // surrogate is refused, as read_json refuses it.
  bool escape(std::string* out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    if (c == 'u') return unicode_escape(out);
    // A loop, not find: find calls memchr for each escape, and paths hold many.
    static constexpr std::string_view kEscapes = "\"\\/bfnrt", kMeanings = "\"\\/\b\f\n\r\t";
    for (std::size_t i = 0; i < kEscapes.size(); ++i) {
      if (kEscapes[i] != c) continue;
      if (out != nullptr) out->push_back(kMeanings[i]);
      return true;
    }
    return false;
  }

  bool unicode_escape(std::string* out) {
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) support::append_utf8(*out, static_cast<char32_t>(code));
    return true;
  }

  // The rest of a string after its opening quote. text is the string as written when it holds
  // no escape; otherwise it is decoded into decoded and text shows that.
  bool string(std::string_view& text, std::string& decoded) {
    const char* const start = p_;
    p_ = plain_end(p_, end_);
    if (p_ == end_ || *p_ != '"') return escaped_string(start, text, decoded);
    text = {start, static_cast<std::size_t>(p_ - start)};
    ++p_;
    return true;
  }

  // From p_ on, at a backslash or a control character: the string decoded.
  bool escaped_string(const char* start, std::string_view& text, std::string& decoded) {
    decoded.assign(start, static_cast<std::size_t>(p_ - start));
    for (;;) {
      if (p_ == end_ || *p_ != '\\') {
        if (p_ == end_ || *p_ != '"') return false;  // cut short, or a control character
        ++p_;
        text = decoded;
        return true;
      }
      ++p_;
      if (!escape(&decoded)) return false;
      const char* const from = p_;
      p_ = plain_end(p_, end_);
      decoded.append(from, static_cast<std::size_t>(p_ - from));
    }
  }

  // The rest of a string after its opening quote, checked and dropped.
  bool skip_string() {
    for (;;) {
      p_ = plain_end(p_, end_);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a control character
      ++p_;
      if (!escape(nullptr)) return false;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool valid_utf8_;
  std::size_t depth_ = 0;
  bool found_ = false;
  std::size_t items_begin_ = 0, items_end_ = 0;
  place::ReadItems items_;
  place::FlatItem item_;
  std::vector<place::FlatSegment> segments_;
  std::size_t segments_used_ = 0;  // of segments_, by the current item
  std::string key_;
};

bool is_send(const nlohmann::json& tree) {
  if (!tree.is_object()) return false;
  const auto op = tree.find("op");
  return op != tree.end() && op->is_string() && op->get_ref<const std::string&>() == "send";
}

// The rest of the request, with an empty array where the items were, as a value tree; nothing
// when that is no "send".
std::optional<nlohmann::json> rest_of_send(std::string_view text, std::size_t items_begin, std::size_t items_end,
                                           OversizedIntegers& oversized) {
  std::string rest;
  rest.reserve(text.size() - (items_end - items_begin) + 2);
  rest.append(text.substr(0, items_begin)).append("[]").append(text.substr(items_end));
  auto tree = read_json(rest, &oversized);
  if (!tree || !is_send(*tree)) return std::nullopt;
  return std::move(*tree);
}

}  // namespace

std::expected<Request, std::string> read_request(std::string_view text, bool valid_utf8) {
  OversizedIntegers oversized;
  {
    ItemsScanner scanner(text, valid_utf8);
    if (scanner.run()) {
      if (auto tree = rest_of_send(text, scanner.items_begin(), scanner.items_end(), oversized)) {
        return Request{std::move(*tree), scanner.take_items(), std::move(oversized)};
      }
      oversized = {};
    }
  }  // what it read of an unusual text is let go first
  auto tree = read_json(text, &oversized);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return Request{std::move(*tree), std::nullopt, std::move(oversized)};
}

}  // namespace tavrel::protocol
