#include "protocol/reroll_request.h"

#include <cmath>

namespace tavrel::protocol {

std::expected<RerollRequest, std::string> read_reroll(nlohmann::json request) {
  RerollRequest reroll;
  const auto family = request.find("family");
  if (family == request.end() || !family->is_string() || family->get_ref<const std::string&>().empty()) {
    return std::unexpected(kRerollFamily);
  }
  reroll.family = family->get<std::string>();
  const auto items = request.find("items");
  if (items == request.end() || !items->is_array()) return std::unexpected(kRerollItems);
  reroll.items = std::move(*items);
  if (const auto seed = request.find("seed"); seed != request.end() && !seed->is_null()) {
    if (seed->is_number_unsigned()) {
      reroll.seed = seed->get<std::uint64_t>();
    } else if (seed->is_number_integer()) {
      reroll.seed = static_cast<std::uint64_t>(seed->get<std::int64_t>());
    } else {
      const double number = seed->is_number_float() ? seed->get<double>() : NAN;
      if (!(std::isfinite(number) && number == std::floor(number) && std::abs(number) <= 9007199254740992.0)) {
        return std::unexpected(kRerollSeed);
      }
      reroll.seed = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    }
  }
  if (const auto selected = request.find("selected"); selected != request.end() && selected->is_boolean()) {
    reroll.selected = selected->get<bool>();
  }
  nlohmann::json options = nlohmann::json::object();
  if (auto given = request.find("options"); given != request.end() && given->is_object()) options = std::move(*given);
  for (const char* name : {"loudness", "match"}) {
    if (auto member = request.find(name); member != request.end() && !options.contains(name)) {
      options[name] = std::move(*member);
    }
  }
  reroll.options = std::move(options);
  return reroll;
}

std::string no_items_of_family(const std::string& family) { return "no items of family \"" + family + "\""; }

}  // namespace tavrel::protocol
