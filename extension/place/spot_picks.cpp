#include "place/spot_picks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <numeric>

#include "support/log_format.h"

namespace tavrel::place {

std::uint64_t SplitMix64::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t SplitMix64::below(std::uint64_t n) {
  // 2^64 mod n values at the bottom are rejected, so that every residue is equally likely.
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    const std::uint64_t r = next();
    if (r >= threshold) return r % n;
  }
}

double SplitMix64::signed_unit() {
  const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;  // [0, 1)
  return 2 * unit - 1;
}

SplitMix64 generator(std::uint64_t seed, std::string_view family, Stream stream) {
  // The three parts mixed through one SplitMix64 step each, so that nearby seeds start far apart.
  SplitMix64 mix(seed);
  const std::uint64_t a = mix.next();
  // FNV-1a, 64 bits: how a family name enters a seed.
  SplitMix64 family_mix(a ^ support::fnv1a64(family));
  const std::uint64_t b = family_mix.next();
  SplitMix64 stream_mix(b ^ static_cast<std::uint64_t>(stream));
  return SplitMix64(stream_mix.next());
}

std::uint64_t fresh_seed() {
  static std::atomic<std::uint64_t> calls{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  SplitMix64 mix(now ^ (wall << 1) ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15ULL));
  return mix.next();
}

namespace {

// Fisher-Yates from the last place down, each swap partner drawn with below().
void shuffle(std::vector<std::size_t>& order, SplitMix64& generator) {
  for (std::size_t i = order.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(generator.below(i));
    std::swap(order[i - 1], order[j]);
  }
}

}  // namespace

std::vector<std::size_t> pick_sounds(const SpotOptions& options, std::size_t sounds, std::size_t events,
                                     std::uint64_t start, SplitMix64& generator) {
  std::vector<std::size_t> picks;
  picks.reserve(events);
  if (sounds == 0) return picks;
  switch (options.choose) {
    case Choose::InOrder:
      for (std::size_t k = 0; k < events; ++k) picks.push_back(k % sounds);
      break;
    case Choose::RoundRobin: {
      const auto first = static_cast<std::size_t>(start % sounds);
      for (std::size_t k = 0; k < events; ++k) picks.push_back((first + k) % sounds);
      break;
    }
    case Choose::Shuffle: {
      // Every sound once per round; a round never starts with the sound the last one ended on.
      std::vector<std::size_t> round(sounds);
      while (picks.size() < events) {
        std::iota(round.begin(), round.end(), std::size_t{0});
        shuffle(round, generator);
        if (!picks.empty() && sounds > 1 && round.front() == picks.back()) {
          std::swap(round.front(), round[1 + static_cast<std::size_t>(generator.below(sounds - 1))]);
        }
        for (std::size_t k = 0; k < sounds && picks.size() < events; ++k) picks.push_back(round[k]);
      }
      break;
    }
    case Choose::Random: {
      // The last `window` picks are left out of each draw; at least one sound always remains.
      const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(options.no_repeat, sounds - 1));
      std::deque<std::size_t> recent;
      std::vector<std::size_t> allowed;
      allowed.reserve(sounds);
      for (std::size_t k = 0; k < events; ++k) {
        allowed.clear();
        for (std::size_t s = 0; s < sounds; ++s) {
          if (std::ranges::find(recent, s) == recent.end()) allowed.push_back(s);
        }
        const std::size_t pick = allowed[static_cast<std::size_t>(generator.below(allowed.size()))];
        picks.push_back(pick);
        if (window > 0) {
          recent.push_back(pick);
          if (recent.size() > window) recent.pop_front();
        }
      }
      break;
    }
  }
  return picks;
}

JitterDraw draw_jitter(const Jitter& jitter, SplitMix64& generator) {
  JitterDraw draw;
  if (jitter.pitch_semitones > 0) draw.pitch_semitones = generator.signed_unit() * jitter.pitch_semitones;
  if (jitter.gain_db > 0) draw.gain_db = generator.signed_unit() * jitter.gain_db;
  if (jitter.time_ms > 0) draw.time_s = generator.signed_unit() * jitter.time_ms / 1000;
  return draw;
}

std::size_t pick_again(std::size_t sounds, std::optional<std::size_t> current, SplitMix64& generator) {
  if (!current || *current >= sounds || sounds < 2) return static_cast<std::size_t>(generator.below(sounds));
  // One of the others, each equally likely.
  const auto other = static_cast<std::size_t>(generator.below(sounds - 1));
  return other < *current ? other : other + 1;
}

std::size_t pick_avoiding(std::size_t sounds, const std::vector<std::optional<std::size_t>>& avoid,
                          SplitMix64& generator) {
  for (std::size_t kept = avoid.size(); kept > 0; --kept) {
    std::vector<std::size_t> allowed;
    for (std::size_t s = 0; s < sounds; ++s) {
      if (std::none_of(avoid.begin(), avoid.begin() + static_cast<std::ptrdiff_t>(kept),
                       [s](const std::optional<std::size_t>& a) { return a == s; })) {
        allowed.push_back(s);
      }
    }
    if (!allowed.empty()) return allowed[static_cast<std::size_t>(generator.below(allowed.size()))];
  }
  return static_cast<std::size_t>(generator.below(sounds));
}

}  // namespace tavrel::place
