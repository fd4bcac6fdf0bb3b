/*
 * Encodes UTF-8 as an ASCII JSON string in a single pass. json_string has decode_one take one code
 * point at a time and advance the shared index, then writes it as a short escape, as itself, or
 * through append_unit as one or two UTF-16 units.
 */
#include "launcher/json_string.h"

#include <cstddef>
#include <cstdint>

namespace launcher {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at i; on an ill-formed sequence consumes its maximal subpart and
// yields U+FFFD.
char32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t cp = 0;
  // Range allowed for the next continuation byte; some lead bytes narrow it below.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (std::size_t j = 0; j < need; ++j) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, so it is decoded afresh on the next call: E2 82 41 gives
    // U+FFFD and then 'A'.
    if (b < lo || b > hi) return kReplacement;
    // Only the first continuation byte has a narrowed range; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    ++i;
  }
  return cp;
}

void append_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

}  // namespace

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = decode_one(utf8, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      append_unit(out, cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      append_unit(out, 0xD800 + (v >> 10));
      append_unit(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace launcher
