#include "launcher/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(JsonString, EscapesToPureAscii) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x7f", R"("\u007f")"},
      {"/ stays", R"("/ stays")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},            // U+00E9
      {"\xe2\x82\xac", R"("\u20ac")"},              // U+20AC
      {"\xef\xbf\xbf", R"("\uffff")"},              // the last code point of the first plane
      {"\xf0\x9f\x8e\xb5", R"("\ud83c\udfb5")"},    // U+1F3B5: a surrogate pair
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},    // U+10FFFF
      {"bad \xff byte", R"("bad \ufffd byte")"},    // not UTF-8: the replacement character
      {"cut \xe2\x82", R"("cut \ufffd")"},          // a sequence cut short at the end
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    const std::string encoded = json_string(c.text);
    EXPECT_EQ(encoded, c.encoded);
    for (const char byte : encoded) EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << encoded;
  }
}

}  // namespace
}  // namespace launcher
