#pragma once
#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::protocol {

// Requests nest a few levels; anything deeper than this is refused before parsing, so that a
// hostile request cannot exhaust a connection thread's stack.
inline constexpr std::size_t kMaxNesting = 128;

// Integers written too large for 64 bits (the value tree holds them as floats), with the
// literals as written: the value of a top-level member, and the first such element of a
// top-level member's array (enough to name the first element that fails a check).
struct OversizedIntegers {
  struct Element {
    std::size_t index;
    std::string literal;
    bool operator==(const Element&) const = default;
  };
  std::map<std::string, std::string, std::less<>> members;
  std::map<std::string, Element, std::less<>> first_elements;
  bool operator==(const OversizedIntegers&) const = default;
};

// Parses one JSON text. The error describes the problem with its line and column. A number too
// large to be finite reads as an infinity of its sign, for the readers of each member to judge.
std::expected<nlohmann::json, std::string> read_json(std::string_view text, OversizedIntegers* oversized = nullptr);

// Plus or minus infinity for a JSON number literal whose value is too large to be finite;
// nothing for any other (one too small to be told from zero included).
std::optional<double> infinite_number(std::string_view literal);

}  // namespace tavrel::protocol
