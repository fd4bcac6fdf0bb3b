#include "support/utf8.h"

#include <tmmintrin.h>  // SSSE3, chosen at run time

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrel::support {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; for an error, the maximal ill-formed subpart
  bool ok;
};

// What a byte beyond ASCII asks of the bytes after it: how many continuation bytes (0: it
// cannot begin a character) and the range of the first one; the others lie in 80..BF.
struct Lead {
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

constexpr Lead lead_of(unsigned char b) {
  Lead lead;
  if (b >= 0xC2 && b <= 0xDF) {
    lead.need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.need = 2;
    if (b == 0xE0) lead.lo = 0xA0;  // overlong
    if (b == 0xED) lead.hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.need = 3;
    if (b == 0xF0) lead.lo = 0x90;  // overlong
    if (b == 0xF4) lead.hi = 0x8F;  // beyond U+10FFFF
  }
  return lead;
}

Decoded decode_one(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  Lead lead = lead_of(b0);
  if (lead.need == 0) return {0, 1, false};
  const auto need = static_cast<std::size_t>(lead.need);
  char32_t cp = b0 & (0x1Fu >> (need - 1));  // 110xxxxx, 1110xxxx, 11110xxx
  for (std::size_t j = 1; j <= need; ++j) {
    if (i + j >= s.size()) return {0, j, false};
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < lead.lo || b > lead.hi) return {0, j, false};
    lead.lo = 0x80;
    lead.hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, need + 1, true};
}

}  // namespace

bool is_valid_utf8_bytewise(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Requests are mostly ASCII: eight bytes at a time up to the next byte beyond it.
    if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t high = word & 0x8080808080808080u;
      if (high == 0) {
        p += 8;
        continue;
      }
      p += std::countr_zero(high) / 8;  // x86 is little-endian: the first byte is the lowest
    } else if (*p < 0x80) {
      ++p;
      continue;
    }
    Lead lead = lead_of(*p);
    if (lead.need == 0 || end - p <= lead.need) return false;
    for (int i = 1; i <= lead.need; ++i) {
      if (p[i] < lead.lo || p[i] > lead.hi) return false;
      lead.lo = 0x80;
      lead.hi = 0xBF;
    }
    p += lead.need + 1;
  }
  return true;
}

namespace {

// Sixteen bytes at a time with three table lookups per block (Keiser and Lemire, "Validating UTF-8
// in less than one instruction per byte", 2021). Each table maps a nibble to the errors it can
// take part in; an error is a bit set in all three of: the high and the low nibble of the byte
// before, and the high nibble of this byte. The third and fourth bytes of a character are checked
// against the lead two and three bytes back.
constexpr std::uint8_t kTooShort = 1 << 0;      // a lead byte not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;       // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) __m128i lookup(const std::uint8_t (&table)[16], __m128i nibbles) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), nibbles);
}

// The errors of a block, given the block before it.
__attribute__((target("ssse3"))) __m128i block_errors(__m128i input, __m128i previous) {
  // clang-format off
  static constexpr std::uint8_t kByte1High[16] = {
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
      kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // continuation
      kTooShort | kOverlong2,                                                          // C_
      kTooShort,                                                                       // D_
      kTooShort | kOverlong3 | kSurrogate,                                             // E_
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // F_
  };
  // clang-format on
  static constexpr std::uint8_t kByte1Low[16] = {
      kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // _0
      kCarry | kOverlong2,                            // _1
      kCarry,
      kCarry,
      kCarry | kTooLarge,  // _4
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // _D
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
  };
  // clang-format off
  static constexpr std::uint8_t kByte2High[16] = {
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // ASCII
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,             // 8_
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                              // 9_
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // A_
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // B_
      kTooShort, kTooShort, kTooShort, kTooShort,                                              // lead
  };
  // clang-format on
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i special =
      _mm_and_si128(_mm_and_si128(lookup(kByte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble)),
                                  lookup(kByte1Low, _mm_and_si128(prev1, low_nibble))),
                    lookup(kByte2High, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble)));
  // Only a lead of three or four bytes two or three bytes back leaves its top bit set here.
  const __m128i third =
      _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth =
      _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

// Bytes at the end of a block that begin a character the block does not finish.
__attribute__((target("ssse3"))) __m128i unfinished(__m128i input) {
  const __m128i last = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                     static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(input, last);
}

__attribute__((target("ssse3"))) bool is_valid_utf8_ssse3(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  __m128i previous = _mm_setzero_si128(), pending = _mm_setzero_si128(), errors = _mm_setzero_si128();
  const auto check = [&](__m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
      errors = _mm_or_si128(errors, pending);  // ASCII cannot finish a character
      pending = _mm_setzero_si128();
    } else {
      errors = _mm_or_si128(errors, block_errors(input, previous));
      pending = unfinished(input);
    }
    previous = input;
  };
  for (; left >= 16; p += 16, left -= 16) check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (left > 0) {
    // The rest, followed by NUL bytes: ASCII, which ends a character cut short as an error.
    alignas(16) char tail[16] = {};
    std::memcpy(tail, p, left);
    check(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  errors = _mm_or_si128(errors, pending);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3 ? is_valid_utf8_ssse3(bytes) : is_valid_utf8_bytewise(bytes);
}

void Utf8Stream::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (!ok_) return;
    const auto b = static_cast<unsigned char>(c);
    if (pending_ > 0) {
      if (b < lo_ || b > hi_) {
        ok_ = false;
        return;
      }
      --pending_;
      lo_ = 0x80;
      hi_ = 0xBF;
    } else if (b >= 0x80) {
      const Lead lead = lead_of(b);
      if (lead.need == 0) {
        ok_ = false;
        return;
      }
      pending_ = lead.need;
      lo_ = lead.lo;
      hi_ = lead.hi;
    }
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_one(bytes, i);
    if (d.ok) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    const char32_t cp = d.ok ? d.code_point : kReplacement;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += d.length;
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Each character starts with a byte that is no continuation byte; four-byte ones need two
    // units (a surrogate pair).
    units += (b & 0xC0) != 0x80 ? 1 : 0;
    units += b >= 0xF0 ? 1 : 0;
  }
  return units;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tavrel::support
