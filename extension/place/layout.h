#pragma once
// Where the pieces of the sounds of one send go: which parts of each file, at which timeline
// position, on which lane. Plain arithmetic, no shared state; seconds as doubles throughout.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/send_model.h"

namespace tavrel::place {

// Times computed two ways (a piece's start plus its length, the next sound's start) differ in
// their last bits: 0.1 + 0.2 + 0.3 and 0.1 + 0.5 are 0.60000000000000009 and
// 0.59999999999999998. Edges closer than this (seconds) are the same edge.
inline constexpr double kSameTime = 1e-6;

// A part of the source file, in source seconds (before the rate).
struct Piece {
  double source_start = 0;
  double source_length = 0;  // > 0
  bool operator==(const Piece&) const = default;
};

struct LayoutInput {
  std::vector<Piece> pieces;
  double rate = 1.0;  // > 0
};

struct LayoutSettings {
  double gap_s = 0, segments_gap_s = 0, segments_interval_s = 1.0;
  SegmentsLayout segments_layout = SegmentsLayout::Natural;
  bool stack_vertical = false;
};

LayoutSettings layout_settings(const SendOptions& options);

// One media item to create.
struct Placement {
  std::size_t sound = 0;     // index into the input list
  int lane = 0;              // 0 = the target track, n = the n-th track below it
  double position = 0;       // timeline seconds
  double source_offset = 0;  // source seconds where playback starts
  double length = 0;         // timeline seconds
  bool loop = false;         // the item repeats [source_offset, source_offset + loop_length)
  double loop_length = 0;    // source seconds
  bool operator==(const Placement&) const = default;
};

struct LayoutResult {
  std::vector<Placement> placements;  // in creation order
  bool any = false;                   // whether any sound had pieces
  double end = 0;                     // latest timeline end; meaningful only when any
};

// The pieces of the part [start, end] of a sound: its segments clipped to the part, or the
// whole part when there are none or none of them reach into it (then with a warning).
std::vector<Piece> pieces_for(double start, double end, const std::optional<std::vector<Segment>>& segments,
                              std::string_view path, std::vector<std::string>& warnings);

LayoutResult lay_out(const std::vector<LayoutInput>& sounds, double start_position, const LayoutSettings& settings);

// The time selection "loop": one item per sound from start to end, on lane n for the n-th
// sound, repeating exactly the sound's part (a Piece of the source each).
LayoutResult lay_out_loop(const std::vector<Piece>& parts, double start, double end);

// The time selection "fit": every placement shortened to end no later than end. Returns, for
// each placement, whether it starts at or after end, or less than kSameTime before it (then it
// cannot be placed).
std::vector<bool> fit_before(LayoutResult& layout, double end);

// A fade length as asked, at most half the item's timeline length.
double fade_length(double asked, double item_length);

// A stretch of a track's timeline, in seconds.
struct Span {
  double start = 0;
  double end = 0;
  bool operator==(const Span&) const = default;
};

// The first track from `first` on (an index into occupied; past its end a track is free) where
// nothing of occupied overlaps span. Spans that only touch (within kSameTime) do not overlap.
std::size_t free_track(const std::vector<std::vector<Span>>& occupied, std::size_t first, Span span);

}  // namespace tavrel::place
