#include "place/loudness.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "api/host_api.h"
#include "place/item.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

// REAPER's take volume range, as for gain_db.
constexpr double kMinGainDb = -150, kMaxGainDb = 24;

double db_of(double amplitude) { return 20 * std::log10(amplitude); }

}  // namespace

bool LoudnessStep::available() {
  if (api::optional_host().CalculateNormalization != nullptr) return true;
  if (!told_unavailable_) {
    warnings_.push_back("loudness: this REAPER cannot measure loudness (no CalculateNormalization); gains unchanged");
    told_unavailable_ = true;
  }
  return false;
}

std::optional<double> LoudnessStep::level_of(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure,
                                             std::string_view name) {
  if (!available()) return std::nullopt;
  const api::HostApi& host = api::host();
  PCM_source* source = host.GetMediaItemTake_Source(take);
  if (source == nullptr) return std::nullopt;
  // What the item plays: the take's source from its offset over the item's length at its rate.
  const double source_length = host.GetMediaSourceLength(source, nullptr);
  const double offset = host.GetMediaItemTakeInfo_Value(take, "D_STARTOFFS");
  const double rate = host.GetMediaItemTakeInfo_Value(take, "D_PLAYRATE");
  const double length = host.GetMediaItemInfo_Value(item, "D_LENGTH");
  const double start = std::clamp(offset, 0.0, source_length);
  const double end = std::clamp(offset + length * (rate > 0 ? rate : 1.0), start, source_length);
  const double needed = shortest_part(measure);
  if (!(end - start > 0) || end - start < needed) {
    warnings_.push_back(fmt::format("{}: the part is too short for {} ({:g} s needed); gain kept", name,
                                    measure_name(measure), needed));
    return std::nullopt;
  }
  // A part of a plain file is measured once per request; sections are measured each time.
  std::optional<std::tuple<std::string, double, double, int>> key;
  if (host.GetMediaSourceParent(source) == nullptr) {
    std::string file(4096, '\0');
    host.GetMediaSourceFileName(source, file.data(), static_cast<int>(file.size()));
    file.resize(file.find('\0'));
    if (!file.empty()) key.emplace(std::move(file), start, end, static_cast<int>(measure));
  }
  if (key) {
    if (const auto found = levels_.find(*key); found != levels_.end()) return found->second;
  }
  // The gain to 0 dB is the level's opposite.
  const double gain = api::optional_host().CalculateNormalization(source, static_cast<int>(measure), 0.0, start, end);
  ++measured_;
  if (!(std::isfinite(gain) && gain > 0)) {
    warnings_.push_back(fmt::format("{}: the part is silent for {}; gain kept", name, measure_name(measure)));
    return std::nullopt;
  }
  const double level = -db_of(gain);
  if (key) levels_.emplace(std::move(*key), level);
  return level;
}

void LoudnessStep::set_gain_db(MediaItem_Take* take, double db) {
  const api::HostApi& host = api::host();
  // A flipped polarity (a negative volume) stays flipped.
  const double sign = host.GetMediaItemTakeInfo_Value(take, "D_VOL") < 0 ? -1.0 : 1.0;
  host.SetMediaItemTakeInfo_Value(take, "D_VOL", sign * std::pow(10.0, std::clamp(db, kMinGainDb, kMaxGainDb) / 20));
}

void LoudnessStep::meet_target(MediaItem* item, MediaItem_Take* take, const Loudness& spec, double base_db,
                               std::string_view name) {
  if (!spec.target) return;
  if (const auto level = level_of(item, take, spec.measure, name)) set_gain_db(take, base_db + *spec.target - *level);
}

std::optional<double> LoudnessStep::played_level(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure,
                                                 std::string_view name) {
  const auto level = level_of(item, take, measure, name);
  if (!level) return std::nullopt;
  const api::HostApi& host = api::host();
  const double volume = std::abs(host.GetMediaItemTakeInfo_Value(take, "D_VOL"));
  if (!(volume > 0)) return std::nullopt;  // a muted take sets no level to match
  return *level + db_of(volume);
}

void LoudnessStep::match_level(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure, double level,
                               double base_db, std::string_view name) {
  if (const auto own = level_of(item, take, measure, name)) set_gain_db(take, base_db + level - *own);
}

const Loudness* loudness_of(const SendItem& sound, const SendOptions& options) {
  if (sound.loudness) return &*sound.loudness;
  return options.loudness ? &*options.loudness : nullptr;
}

void meet_targets(const SendOptions& options, const std::vector<PreparedSound>& sounds, LoudnessStep& step) {
  for (const PreparedSound& sound : sounds) {
    const Loudness* spec = loudness_of(sound.item(), options);
    if (spec == nullptr || !spec->target) continue;
    const std::string name = support::file_name_of(sound.item().path());
    for (const auto& [item, take] : sound.given()) {
      step.meet_target(item, take, *spec, sound.item().gain_db.value_or(0), name);
    }
  }
}

}  // namespace tavrel::place
