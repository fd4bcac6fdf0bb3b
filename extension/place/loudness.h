#pragma once
// Every sound at the loudness it should have: what a take plays measured with REAPER's
// CalculateNormalization (an optional host function) and its gain set to meet a target, or to
// match the take it replaced. Main thread only, inside the operation's undo block.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/reaper_abi.h"
#include "protocol/send_model.h"
#include "protocol/spot_model.h"

namespace tavrel::place {

// One request's measuring: a part of a file is measured once, however many takes play it.
class LoudnessStep {
 public:
  explicit LoudnessStep(std::vector<std::string>& warnings) : warnings_(warnings) {}

  // The take's gain set so that what it plays meets spec's target, base_db (the sound's gain_db
  // and jitter) on top; the gain stays as it is, with a warning naming `name`, when the part
  // cannot be measured. Nothing for a spec without a target.
  void meet_target(MediaItem* item, MediaItem_Take* take, const Loudness& spec, double base_db, std::string_view name);

  // The level what the take plays is heard at: its measure plus its take and item volume (dB).
  std::optional<double> played_level(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure,
                                     std::string_view name);
  // The take's gain set so that it plays at `level` (a played_level of the take it replaced),
  // base_db on top.
  void match_level(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure, double level, double base_db,
                   std::string_view name);

  // How many parts were measured.
  std::size_t measured() const { return measured_; }

 private:
  // The measure of what the take plays, in dB, at unity gain.
  std::optional<double> level_of(MediaItem* item, MediaItem_Take* take, LoudnessMeasure measure,
                                 std::string_view name);
  void set_gain_db(MediaItem_Take* take, double db);
  bool available();

  std::vector<std::string>& warnings_;
  bool told_unavailable_ = false;
  std::size_t measured_ = 0;
  std::map<std::tuple<std::string, double, double, int>, double> levels_;
};

class PreparedSound;

// The loudness a sound asks for: its own, else the options'; nullptr for none.
const Loudness* loudness_of(const SendItem& sound, const SendOptions& options);

// Every take the sounds were given meets its sound's target (new items: "match" has nothing to
// match there). base_db of a take: the sound's gain_db.
void meet_targets(const SendOptions& options, const std::vector<PreparedSound>& sounds, LoudnessStep& step);

}  // namespace tavrel::place
