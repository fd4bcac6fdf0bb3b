#pragma once
// What a "send" asks for when it spots a family of sounds on events, and the loudness each sound
// is to have: the options' and the sounds' members as read from the request. Pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::place {

// Where the events come from. Cursor: the one event at the edit cursor.
enum class EventSource { Cursor, Markers, Regions, Items, Grid, Every };

// How each event's sound is chosen from the family.
enum class Choose { InOrder, RoundRobin, Shuffle, Random };

// Uniform offsets in +-value, drawn per event.
struct Jitter {
  double pitch_semitones = 0;  // 0..48
  double gain_db = 0;          // 0..150
  double time_ms = 0;          // 0..10,000
  bool any() const { return pitch_semitones > 0 || gain_db > 0 || time_ms > 0; }
  bool operator==(const Jitter&) const = default;
};

struct SpotOptions {
  EventSource at = EventSource::Cursor;
  double every_s = 0;  // Every: > 0
  Choose choose = Choose::InOrder;
  std::uint64_t no_repeat = 0;  // Random: no sound again within this many picks
  std::optional<std::uint64_t> seed;
  Jitter jitter;
  bool as_takes = false;
  std::string family;  // never empty once read
  bool operator==(const SpotOptions&) const = default;
};

// The quantity CalculateNormalization measures; the values are its normalizeTo numbers.
enum class LoudnessMeasure { LufsI = 0, Rms = 1, Peak = 2, TruePeak = 3, LufsMMax = 4, LufsSMax = 5 };

struct Loudness {
  LoudnessMeasure measure = LoudnessMeasure::LufsI;
  std::optional<double> target;  // dB (LUFS or dBFS), finite
  bool match_replaced = false;   // as loud as the take it replaces played
  bool operator==(const Loudness&) const = default;
};

inline constexpr std::string_view kNoEvents = "no events to spot on";
// Events of one spot at most (and so items): a longer selection or a finer grid is cut there.
inline constexpr std::size_t kMaxEvents = 10'000;

// The name a measure has in requests ("lufs_i", ...).
std::string_view measure_name(LoudnessMeasure measure);
// Seconds of a part a measure needs: momentary (and gated integrated) loudness 0.4 s, short-term 3 s.
double shortest_part(LoudnessMeasure measure);

// A "loudness" value; the warning text (after "loudness ") when it is not usable.
std::expected<Loudness, std::string> read_loudness(const nlohmann::json& value);

// The spot members of payload.options: nothing without "at" (a send as before). The error is the
// bad_request message; warnings get what is ignored. family_default: the family when the options
// name none.
std::expected<std::optional<SpotOptions>, std::string> read_spot(const nlohmann::json* options,
                                                                 std::string_view family_default,
                                                                 std::vector<std::string>& warnings);

// options.loudness and options.match: nothing when neither is given; warnings get an unusable one.
std::optional<Loudness> read_options_loudness(const nlohmann::json* options, std::vector<std::string>& warnings);

// The family when the request names none: the first sound's id, or its file name without one.
std::string default_family(std::string_view first_id, std::string_view first_path);

}  // namespace tavrel::place
