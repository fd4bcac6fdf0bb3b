#pragma once
// What Tavrel does before a "send" that uses the optional additions: it asks the extension's
// "capabilities" and keeps only what the build listed, so that an older build never gets a
// member it would silently ignore.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_sim {

// The "features" of a "capabilities" answer line; none when the build does not know the
// operation (or the answer is not one).
std::vector<std::string> features_of(std::string_view answer);

struct GuardedSend {
  nlohmann::json payload;            // with the unlisted additions taken out
  std::vector<std::string> dropped;  // "items[N].member" or "options.member", in payload order
  // Set when the send must not go at all: a mode the build does not know would put new items
  // where the user asked for takes.
  std::optional<std::string> refused;
};

GuardedSend keep_listed_additions(nlohmann::json payload, const std::vector<std::string>& features);

}  // namespace tavrel_sim
