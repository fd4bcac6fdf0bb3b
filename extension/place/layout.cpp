#include "place/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "support/win_path.h"

namespace tavrel::place {
namespace {

// The larger of the two, keeping the current value when the candidate is not a number.
double larger(double current, double candidate) {
  return std::isnan(candidate) || candidate <= current ? current : candidate;
}

// Offsets of a sound's pieces from the sound's start, in timeline seconds.
std::vector<double> piece_offsets(const LayoutInput& sound, const LayoutSettings& settings) {
  const auto& pieces = sound.pieces;
  std::vector<double> offsets(pieces.size());
  double next = 0;  // close: where the next piece begins
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    switch (settings.segments_layout) {
      case SegmentsLayout::Natural:
        offsets[k] = (pieces[k].source_start - pieces[0].source_start) / sound.rate;
        break;
      case SegmentsLayout::Close:
        offsets[k] = next;
        next += pieces[k].source_length / sound.rate + settings.segments_gap_s;
        break;
      case SegmentsLayout::Interval:
        offsets[k] = static_cast<double>(k) * settings.segments_interval_s;
        break;
    }
  }
  return offsets;
}

}  // namespace

LayoutSettings layout_settings(const SendOptions& options) {
  return LayoutSettings{.gap_s = options.gap_s,
                        .segments_gap_s = options.segments_gap_s,
                        .segments_interval_s = options.segments_interval_s,
                        .segments_layout = options.segments_layout,
                        .stack_vertical = options.stack_vertical};
}

std::vector<Piece> pieces_for(double start, double end, const std::optional<std::vector<Segment>>& segments,
                              std::string_view path, std::vector<std::string>& warnings) {
  const Piece whole{start, end - start};
  if (!segments) return {whole};
  std::vector<Piece> pieces;
  for (const Segment& segment : *segments) {
    const double a = std::max(segment.start, start);
    const double b = std::min(segment.end, end);
    if (b > a) pieces.push_back({a, b - a});
  }
  if (pieces.empty()) {
    warnings.push_back(fmt::format(
        "{}: none of the silence-stripped segments fall within the part to send; placed it without splitting",
        support::file_name_of(path)));
    pieces.push_back(whole);
  }
  return pieces;
}

LayoutResult lay_out(const std::vector<LayoutInput>& sounds, double start_position, const LayoutSettings& settings) {
  LayoutResult result;
  // Every sound ends at or after the start position, so it is a safe floor for the maximum.
  result.end = start_position;
  double next_start = start_position;  // sequence: where the next sound with pieces begins
  for (std::size_t index = 0; index < sounds.size(); ++index) {
    const LayoutInput& sound = sounds[index];
    if (sound.pieces.empty()) continue;  // keeps its index (and so its lane) but takes no room

    const std::vector<double> offsets = piece_offsets(sound, settings);
    double span = 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      span = larger(span, offsets[k] + sound.pieces[k].source_length / sound.rate);
    }

    const double sound_start = settings.stack_vertical ? start_position : next_start;
    const int lane = settings.stack_vertical ? static_cast<int>(std::min<std::size_t>(index, INT_MAX)) : 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      result.placements.push_back(Placement{.sound = index,
                                            .lane = lane,
                                            .position = sound_start + offsets[k],
                                            .source_offset = sound.pieces[k].source_start,
                                            .length = sound.pieces[k].source_length / sound.rate});
    }
    next_start = sound_start + span + settings.gap_s;
    result.end = larger(result.end, sound_start + span);
    result.any = true;
  }
  return result;
}

LayoutResult lay_out_loop(const std::vector<Piece>& parts, double start, double end) {
  LayoutResult result;
  result.end = end;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    result.placements.push_back(Placement{.sound = index,
                                          .lane = static_cast<int>(std::min<std::size_t>(index, INT_MAX)),
                                          .position = start,
                                          .source_offset = parts[index].source_start,
                                          .length = end - start,
                                          .loop = true,
                                          .loop_length = parts[index].source_length});
    result.any = true;
  }
  return result;
}

std::vector<bool> fit_before(LayoutResult& layout, double end) {
  std::vector<bool> outside;
  outside.reserve(layout.placements.size());
  for (Placement& p : layout.placements) {
    outside.push_back(!(p.position < end - kSameTime));
    if (!outside.back()) p.length = std::min(p.length, end - p.position);
  }
  return outside;
}

double fade_length(double asked, double item_length) { return std::min(asked, item_length / 2); }

std::size_t free_track(const std::vector<std::vector<Span>>& occupied, std::size_t first, Span span) {
  std::size_t track = first;
  for (; track < occupied.size(); ++track) {
    const bool overlaps = std::ranges::any_of(
        occupied[track],
        [&](const Span& taken) { return taken.start < span.end - kSameTime && span.start < taken.end - kSameTime; });
    if (!overlaps) break;
  }
  return track;
}

}  // namespace tavrel::place
