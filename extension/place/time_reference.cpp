#include "place/time_reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "protocol/send_model.h"

namespace tavrel::place {

std::optional<std::uint64_t> parse_time_reference(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  std::uint64_t samples = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), samples);
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
  return samples;
}

double time_reference_position(std::uint64_t samples, int sample_rate, double first_source_start,
                               double project_time_offset) {
  // A day's samples at any rate stay far below 2^53: the count is exact as a double.
  return static_cast<double>(samples) / sample_rate - project_time_offset + first_source_start;
}

LayoutResult lay_out_at(const std::vector<LayoutInput>& sounds, const std::vector<std::optional<double>>& starts,
                        double cursor, const LayoutSettings& settings) {
  const auto has_start = [&](std::size_t i) { return i < starts.size() && starts[i].has_value(); };
  std::vector<LayoutInput> rest;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (!has_start(i)) rest.push_back(sounds[i]);
  }
  const LayoutResult at_cursor = lay_out(rest, cursor, settings);

  LayoutResult out;
  const auto add = [&](Placement p, std::size_t sound) {
    p.sound = sound;
    p.lane = settings.stack_vertical ? static_cast<int>(sound) : 0;
    // A piece end that is not a number never replaces the largest so far.
    const double end = p.position + p.length;
    if (!out.any || std::isnan(out.end) || end > out.end) out.end = end;
    out.any = true;
    out.placements.push_back(p);
  };
  // The cursor's placements come sound by sound, in the order of rest.
  std::size_t next = 0;
  for (std::size_t i = 0, k = 0; i < sounds.size(); ++i) {
    if (has_start(i)) {
      for (const Placement& p : lay_out({sounds[i]}, *starts[i], settings).placements) add(p, i);
      continue;
    }
    for (; next < at_cursor.placements.size() && at_cursor.placements[next].sound == k; ++next) {
      add(at_cursor.placements[next], i);
    }
    ++k;
  }
  return out;
}

}  // namespace tavrel::place
