#pragma once
// UTF-8 inside, UTF-16 only at the Win32 edge. These helpers are pure so that both
// presets test them; invalid input is never an error, it is replaced with U+FFFD.
#include <string>
#include <string_view>

namespace tavrel::support {

bool is_valid_utf8(std::string_view bytes);
// The same judgement without vector instructions, for processors without SSSE3 (is_valid_utf8
// chooses at run time; tests compare the two).
bool is_valid_utf8_bytewise(std::string_view bytes);

// The same judgement of bytes that arrive in pieces, split anywhere, without keeping them.
class Utf8Stream {
 public:
  void feed(std::string_view bytes);
  // Whether everything fed so far is valid UTF-8 as a whole (a character still missing bytes
  // at the end counts as invalid).
  bool valid() const { return ok_ && pending_ == 0; }

 private:
  bool ok_ = true;
  int pending_ = 0;                      // continuation bytes the current character still needs
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // the range the next continuation byte must lie in
};

// Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode "best practice").
std::string to_valid_utf8(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view text);

// How many UTF-16 units valid UTF-8 text becomes, without making them.
std::size_t utf16_length(std::string_view text);

// A code point (no surrogate, at most U+10FFFF) appended as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace tavrel::support
