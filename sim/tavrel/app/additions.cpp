#include "additions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrel_sim {
namespace {

// Each per-sound member and the feature that lists it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kItemMembers = {{
    {"notes", "notes"},
    {"fade_in_s", "fades"},
    {"fade_out_s", "fades"},
    {"fade_shape", "fades"},
    {"gain_db", "gain"},
    {"pitch_semitones", "pitch"},
    {"preserve_pitch", "pitch"},
    {"color", "colors"},
    {"markers", "take_markers"},
}};

// Each option and the feature that lists it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kOptions = {{
    {"time_selection", "time_selection"},
    {"avoid_overlap", "avoid_overlap"},
    {"name_template", "templates"},
    {"notes_template", "templates"},
    {"track_name_template", "templates"},
    {"color_by", "colors"},
    {"position", "bwf"},
    {"regions", "regions"},
}};

bool listed(const std::vector<std::string>& features, std::string_view name) {
  return std::ranges::find(features, name) != features.end();
}

}  // namespace

std::vector<std::string> features_of(std::string_view answer) {
  const auto parsed = nlohmann::json::parse(answer, nullptr, false);
  std::vector<std::string> features;
  if (!parsed.is_object() || parsed.value("ok", false) != true) return features;
  const auto result = parsed.find("result");
  if (result == parsed.end() || !result->is_object()) return features;
  const auto list = result->find("features");
  if (list == result->end() || !list->is_array()) return features;
  for (const auto& feature : *list) {
    if (feature.is_string()) features.push_back(feature.get<std::string>());
  }
  return features;
}

GuardedSend keep_listed_additions(nlohmann::json payload, const std::vector<std::string>& features) {
  GuardedSend out;
  if (!payload.is_object()) {
    out.payload = std::move(payload);
    return out;
  }
  if (auto items = payload.find("items"); items != payload.end() && items->is_array()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto& item = (*items)[i];
      if (!item.is_object()) continue;
      for (const auto& [member, feature] : kItemMembers) {
        if (!listed(features, feature) && item.erase(std::string(member)) > 0) {
          out.dropped.push_back("items[" + std::to_string(i) + "]." + std::string(member));
        }
      }
      // The library's fields serve the templates, the colours and the regions' names.
      if (!listed(features, "templates") && !listed(features, "colors") && !listed(features, "regions") &&
          item.erase("meta") > 0) {
        out.dropped.push_back("items[" + std::to_string(i) + "].meta");
      }
    }
  }
  if (auto options = payload.find("options"); options != payload.end() && options->is_object()) {
    if (const auto mode = options->find("mode"); mode != options->end() && mode->is_string() && *mode != "new_items") {
      const std::string feature = "mode_" + mode->get<std::string>();
      if (!listed(features, feature)) out.refused = "this REAPER extension does not know the mode " + mode->dump();
    }
    for (const auto& [member, feature] : kOptions) {
      if (!listed(features, feature) && options->erase(std::string(member)) > 0) {
        out.dropped.push_back("options." + std::string(member));
      }
    }
  }
  out.payload = std::move(payload);
  return out;
}

}  // namespace tavrel_sim
