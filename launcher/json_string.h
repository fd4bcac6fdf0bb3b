#pragma once
// The launcher's own JSON string encoder: ASCII only, so that the error line reads the same
// whatever code page the reader assumes.
#include <string>
#include <string_view>

namespace launcher {

// The text (UTF-8) as a JSON string literal with its quotes. Quote, backslash, line feed,
// carriage return and tab get their short escapes; other controls, DEL and everything beyond
// ASCII become \u escapes of UTF-16 code units (a surrogate pair above U+FFFF). A byte sequence
// that is not valid UTF-8 stands for U+FFFD, so the output is always valid JSON.
std::string json_string(std::string_view utf8);

}  // namespace launcher
