#pragma once
// Which sound of a family goes on each event, and the jitter of each event: plain arithmetic on
// a generator whose every output is specified, so that a seed gives the same picks on every
// machine and in every build (the standard library's distributions differ between
// implementations). No REAPER, no shared state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/spot_model.h"

namespace tavrel::place {

// SplitMix64 (Steele, Lea and Flood; the constants of Vigna's reference code).
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}
  std::uint64_t next();
  // Uniform in 0..n-1 (n > 0) by rejection, without the bias of a plain modulo.
  std::uint64_t below(std::uint64_t n);
  // Uniform in [-1, 1): 53 bits of one output.
  double signed_unit();

 private:
  std::uint64_t state_;
};

// What draws from the generator; each has a stream of its own, so that adding jitter never
// changes the picks.
enum class Stream : std::uint64_t { Picks = 1, Jitter = 2, Reroll = 3 };

// The generator of one stream for a seed and a family.
SplitMix64 generator(std::uint64_t seed, std::string_view family, Stream stream);

// A seed when the request gives none: from the clock and the process, different on every call.
std::uint64_t fresh_seed();

// The sound (0..sounds-1) for each of `events` events. start: where round_robin continues (its
// value modulo sounds). sounds > 0.
std::vector<std::size_t> pick_sounds(const SpotOptions& options, std::size_t sounds, std::size_t events,
                                     std::uint64_t start, SplitMix64& generator);

// One event's offsets, each uniform in +-the option's amount (nothing is drawn for an amount of 0).
struct JitterDraw {
  double pitch_semitones = 0;
  double gain_db = 0;
  double time_s = 0;
  bool operator==(const JitterDraw&) const = default;
};
JitterDraw draw_jitter(const Jitter& jitter, SplitMix64& generator);

// A new pick for an item that plays `current` (none: unknown), never `current` when another
// sound exists.
std::size_t pick_again(std::size_t sounds, std::optional<std::size_t> current, SplitMix64& generator);

// A new pick that is none of `avoid` (the sound the item plays first, then its neighbours'),
// each equally likely; when every sound is to be avoided, the last of `avoid` is allowed again,
// then the one before it, and so on. With avoid = {current} it draws as pick_again does.
std::size_t pick_avoiding(std::size_t sounds, const std::vector<std::optional<std::size_t>>& avoid,
                          SplitMix64& generator);

}  // namespace tavrel::place
