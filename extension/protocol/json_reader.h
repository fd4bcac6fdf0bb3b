#pragma once
#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrel::protocol {

// Requests nest a few levels; anything deeper than this is refused before parsing, so that a
// hostile request cannot exhaust a connection thread's stack.
inline constexpr std::size_t kMaxNesting = 128;

// Top-level members whose value was written as an integer too large for 64 bits (the value
// tree holds it as a float), by member name, with the literal as written.
using OversizedIntegers = std::map<std::string, std::string, std::less<>>;

// Parses one JSON text. The error describes the problem with its line and column.
std::expected<nlohmann::json, std::string> read_json(std::string_view text, OversizedIntegers* oversized = nullptr);

}  // namespace tavrel::protocol
