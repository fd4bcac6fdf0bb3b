#include "protocol/spot_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "protocol/send_model.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

const nlohmann::json* present(const nlohmann::json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() || it->is_null() ? nullptr : &*it;
}

std::optional<double> finite(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// A JSON integer (or a number with an integer value) of 64 bits; negative ones wrap, so that any
// integer Tavrel keeps is a seed.
std::optional<std::uint64_t> integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number == std::floor(number) && std::abs(number) <= 9007199254740992.0) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    }
  }
  return std::nullopt;
}

// As an unknown mode is told: the text as sent, any other value as JSON.
std::string unknown(std::string_view member, const nlohmann::json& value) {
  if (value.is_string()) return fmt::format("unknown {} \"{}\"", member, value.get_ref<const std::string&>());
  return fmt::format("unknown {} {}", member, value.dump());
}

constexpr std::array<std::pair<std::string_view, LoudnessMeasure>, 6> kMeasures = {{
    {"lufs_i", LoudnessMeasure::LufsI},
    {"lufs_m_max", LoudnessMeasure::LufsMMax},
    {"lufs_s_max", LoudnessMeasure::LufsSMax},
    {"rms", LoudnessMeasure::Rms},
    {"peak", LoudnessMeasure::Peak},
    {"true_peak", LoudnessMeasure::TruePeak},
}};

constexpr std::string_view kLoudnessForm =
    "must be an object with a \"measure\" (lufs_i, lufs_m_max, lufs_s_max, rms, peak or true_peak) and a finite "
    "\"target\" or \"match\": \"replaced\"";

// Largest jitter amounts: the widths of REAPER's pitch and gain ranges, and 10 seconds.
constexpr double kMaxPitchJitter = 96, kMaxGainJitter = 174, kMaxTimeJitterMs = 10'000;

}  // namespace

std::string_view measure_name(LoudnessMeasure measure) {
  for (const auto& [name, m] : kMeasures) {
    if (m == measure) return name;
  }
  return "lufs_i";
}

double shortest_part(LoudnessMeasure measure) {
  switch (measure) {
    case LoudnessMeasure::LufsI:
    case LoudnessMeasure::LufsMMax:
      return 0.4;
    case LoudnessMeasure::LufsSMax:
      return 3.0;
    case LoudnessMeasure::Rms:
    case LoudnessMeasure::Peak:
    case LoudnessMeasure::TruePeak:
      break;
  }
  return 0;
}

std::expected<Loudness, std::string> read_loudness(const nlohmann::json& value) {
  const auto bad = [] { return std::unexpected(std::string(kLoudnessForm)); };
  if (!value.is_object()) return bad();
  Loudness loudness;
  if (const auto* measure = present(&value, "measure")) {
    if (!measure->is_string()) return bad();
    const auto found = std::ranges::find(kMeasures, std::string_view(measure->get_ref<const std::string&>()),
                                         &std::pair<std::string_view, LoudnessMeasure>::first);
    if (found == kMeasures.end()) return bad();
    loudness.measure = found->second;
  }
  if (const auto* target = present(&value, "target")) {
    const auto db = finite(target);
    if (!db) return bad();
    loudness.target = *db;
  }
  if (const auto* match = present(&value, "match")) {
    if (!match->is_string() || match->get_ref<const std::string&>() != "replaced") return bad();
    loudness.match_replaced = true;
  }
  if (!loudness.target && !loudness.match_replaced) return bad();
  return loudness;
}

std::optional<Loudness> read_options_loudness(const nlohmann::json* options, std::vector<std::string>& warnings) {
  std::optional<Loudness> loudness;
  if (const auto* value = present(options, "loudness")) {
    if (auto read = read_loudness(*value)) {
      loudness = *read;
    } else {
      warnings.push_back(fmt::format("options.loudness {}; ignored", read.error()));
    }
  }
  if (const auto* match = present(options, "match")) {
    if (match->is_string() && match->get_ref<const std::string&>() == "replaced") {
      if (!loudness) loudness = Loudness{};
      loudness->match_replaced = true;
    } else {
      warnings.push_back("options.match must be \"replaced\"; ignored");
    }
  }
  return loudness;
}

std::expected<std::optional<SpotOptions>, std::string> read_spot(const nlohmann::json* options,
                                                                 std::string_view family_default,
                                                                 std::vector<std::string>& warnings) {
  const auto* at = present(options, "at");
  if (at == nullptr) return std::nullopt;
  SpotOptions spot;
  if (at->is_string()) {
    const std::string& text = at->get_ref<const std::string&>();
    if (text == "cursor") {
      spot.at = EventSource::Cursor;
    } else if (text == "markers") {
      spot.at = EventSource::Markers;
    } else if (text == "regions") {
      spot.at = EventSource::Regions;
    } else if (text == "items") {
      spot.at = EventSource::Items;
    } else if (text == "grid") {
      spot.at = EventSource::Grid;
    } else {
      return std::unexpected(unknown("at", *at));
    }
  } else if (at->is_object() && at->contains("every_s")) {
    const auto every = finite(&(*at)["every_s"]);
    if (!every || !(*every > 0)) return std::unexpected("options.at.every_s must be a number greater than 0");
    spot.at = EventSource::Every;
    spot.every_s = *every;
  } else {
    return std::unexpected(unknown("at", *at));
  }

  if (const auto* choose = present(options, "choose")) {
    const std::string_view text =
        choose->is_string() ? std::string_view(choose->get_ref<const std::string&>()) : std::string_view();
    if (text == "in_order") {
      spot.choose = Choose::InOrder;
    } else if (text == "round_robin") {
      spot.choose = Choose::RoundRobin;
    } else if (text == "shuffle") {
      spot.choose = Choose::Shuffle;
    } else if (text == "random") {
      spot.choose = Choose::Random;
    } else {
      return std::unexpected(unknown("choose", *choose));
    }
  }
  if (const auto* window = present(options, "no_repeat")) {
    const auto n = integer(*window);
    if (n && static_cast<std::int64_t>(*n) >= 0) {
      spot.no_repeat = *n;
    } else {
      warnings.push_back("options.no_repeat must be an integer >= 0; ignored");
    }
  }
  if (const auto* seed = present(options, "seed")) {
    if (const auto n = integer(*seed)) {
      spot.seed = *n;
    } else {
      warnings.push_back("options.seed must be an integer; ignored");
    }
  }
  if (const auto* jitter = present(options, "jitter")) {
    if (!jitter->is_object()) {
      warnings.push_back("options.jitter must be an object; ignored");
    } else {
      for (const auto& [name, field, most] :
           {std::tuple{"pitch_semitones", &Jitter::pitch_semitones, kMaxPitchJitter},
            std::tuple{"gain_db", &Jitter::gain_db, kMaxGainJitter},
            std::tuple{"time_ms", &Jitter::time_ms, kMaxTimeJitterMs}}) {
        const auto* value = present(jitter, name);
        if (value == nullptr) continue;
        if (const auto amount = finite(value)) {
          spot.jitter.*field = std::min(std::abs(*amount), most);
        } else {
          warnings.push_back(fmt::format("options.jitter.{} must be a finite number; ignored", name));
        }
      }
    }
  }
  if (const auto* as_takes = present(options, "as_takes")) {
    if (as_takes->is_boolean()) {
      spot.as_takes = as_takes->get<bool>();
    } else {
      warnings.push_back("options.as_takes must be true or false; ignored");
    }
  }
  spot.family = std::string(family_default);
  if (const auto* family = present(options, "family")) {
    if (!family->is_string() || trim_white_space(family->get_ref<const std::string&>()).empty() ||
        has_control_character(family->get_ref<const std::string&>())) {
      return std::unexpected("options.family must be a non-empty string without control characters");
    }
    spot.family = family->get<std::string>();
  }
  return spot;
}

std::string default_family(std::string_view first_id, std::string_view first_path) {
  if (!first_id.empty()) return std::string(first_id);
  std::string name = support::file_name_of(first_path);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace tavrel::place
