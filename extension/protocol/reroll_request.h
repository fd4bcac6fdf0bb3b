#pragma once
// "reroll": its members checked before anything runs. Pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrel::protocol {

struct RerollRequest {
  std::string family;                  // not empty
  std::optional<std::uint64_t> seed;   // an integer when given
  nlohmann::json items;                // an array: the family's sounds, read as a send's items
  bool selected = false;               // only the selected items of the family
  std::optional<nlohmann::json> options;  // read like a send's (copy_dir, forbidden_dirs, loudness, match)
};

inline constexpr const char* kRerollFamily = "reroll needs a non-empty \"family\" string";
inline constexpr const char* kRerollItems = "reroll needs \"items\": an array of the family's sounds";
inline constexpr const char* kRerollSeed = "reroll \"seed\" must be an integer";

// The error is the bad_request message. "loudness" and "match" beside "options" count as
// members of it.
std::expected<RerollRequest, std::string> read_reroll(nlohmann::json request);

// bad_request when the current project has no item of the family.
std::string no_items_of_family(const std::string& family);

}  // namespace tavrel::protocol
