#include "place/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "place/item_text.h"

namespace tavrel::place {

void PrintTo(const Piece& p, std::ostream* os) { *os << "(" << p.source_start << ", " << p.source_length << ")"; }
void PrintTo(const Placement& p, std::ostream* os) {
  *os << "{sound " << p.sound << " lane " << p.lane << " at " << p.position << " from " << p.source_offset << " for "
      << p.length << "}";
}

namespace {

const std::string kPath = "C:\\Lib\\kick.wav";
const std::string kNoneInside =
    "kick.wav: none of the silence-stripped segments fall within the part to send; placed it without splitting";

// ---- pieces_for ----

struct PiecesCase {
  const char* name;
  double start, end;
  std::optional<std::vector<Segment>> segments;
  std::vector<Piece> pieces;
  bool warns;
};
void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class PiecesFor : public testing::TestWithParam<PiecesCase> {};

TEST_P(PiecesFor, ClipsSegmentsToThePart) {
  const auto& c = GetParam();
  std::vector<std::string> warnings = {"earlier"};
  EXPECT_EQ(pieces_for(c.start, c.end, c.segments, kPath, warnings), c.pieces);
  if (c.warns) {
    EXPECT_EQ(warnings, (std::vector<std::string>{"earlier", kNoneInside}));
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{"earlier"});
  }
}

using Segments = std::vector<Segment>;

INSTANTIATE_TEST_SUITE_P(Table, PiecesFor,
                         testing::Values(PiecesCase{"NoSegments", 0, 10, std::nullopt, {{0, 10}}, false},
                                         PiecesCase{"NoSegmentsPart", 2.5, 4, std::nullopt, {{2.5, 1.5}}, false},
                                         PiecesCase{"OutsideDroppedAndLastClipped",
                                                    2,
                                                    8,
                                                    Segments{{0, 1}, {1.5, 3}, {4, 5}, {7.5, 9}},
                                                    {{2, 1}, {4, 1}, {7.5, 0.5}},
                                                    false},
                                         PiecesCase{
                                             "OneSegmentCoversThePart", 2, 3, Segments{{0, 100}}, {{2, 1}}, false},
                                         PiecesCase{"NoneInside", 2, 3, Segments{{4, 5}, {6, 7}}, {{2, 1}}, true},
                                         // Touching the part at a single instant gives no piece.
                                         PiecesCase{"OnlyTouching", 2, 3, Segments{{0, 2}, {3, 4}}, {{2, 1}}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PiecesFor, WarningNamesTheFileWhateverTheSeparator) {
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"D:/Sounds/snare.wav", "snare.wav"}, {"C:\\a/b\\hat.flac", "hat.flac"}, {"bare.wav", "bare.wav"}}) {
    std::vector<std::string> warnings;
    pieces_for(0, 1, Segments{{5, 6}}, path, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(name + ": none of")) << warnings[0];
  }
}

// ---- lay_out ----

struct LayoutCase {
  const char* name;
  std::vector<LayoutInput> sounds;
  double start_position;
  LayoutSettings settings;
  std::vector<Placement> placements;
  bool any;
  double end;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayOut : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayOut, PlacesEveryPiece) {
  const auto& c = GetParam();
  const LayoutResult got = lay_out(c.sounds, c.start_position, c.settings);
  EXPECT_EQ(got.placements, c.placements);
  EXPECT_EQ(got.any, c.any);
  if (c.any) {
    EXPECT_EQ(got.end, c.end);
  }
}

LayoutSettings settings(SegmentsLayout layout, double segments_gap = 0, double interval = 1.0) {
  return LayoutSettings{.segments_gap_s = segments_gap, .segments_interval_s = interval, .segments_layout = layout};
}
LayoutSettings sequence(double gap) { return LayoutSettings{.gap_s = gap}; }
LayoutSettings stacked(double gap = 0) { return LayoutSettings{.gap_s = gap, .stack_vertical = true}; }

// Pieces of a sound cut from a file at 2, 4 and 7.5 s.
const std::vector<Piece> kThree = {{2, 1}, {4, 1}, {7.5, 0.5}};

INSTANTIATE_TEST_SUITE_P(
    Table, LayOut,
    testing::Values(LayoutCase{"WholeSoundAtRate2", {{{{0, 10}}, 2}}, 3, {}, {{0, 0, 3, 0, 5}}, true, 8},
                    LayoutCase{"NaturalKeepsDistances",
                               {{kThree, 1}},
                               0,
                               settings(SegmentsLayout::Natural),
                               {{0, 0, 0, 2, 1}, {0, 0, 2, 4, 1}, {0, 0, 5.5, 7.5, 0.5}},
                               true,
                               6},
                    LayoutCase{"NaturalScaledByRate",
                               {{kThree, 2}},
                               0,
                               settings(SegmentsLayout::Natural),
                               {{0, 0, 0, 2, 0.5}, {0, 0, 1, 4, 0.5}, {0, 0, 2.75, 7.5, 0.25}},
                               true,
                               3},
                    LayoutCase{"CloseWithGap",
                               {{kThree, 1}},
                               0,
                               settings(SegmentsLayout::Close, 0.25),
                               {{0, 0, 0, 2, 1}, {0, 0, 1.25, 4, 1}, {0, 0, 2.5, 7.5, 0.5}},
                               true,
                               3},
                    LayoutCase{"CloseScaledByRateButNotTheGap",
                               {{kThree, 2}},
                               1,
                               settings(SegmentsLayout::Close, 0.25),
                               {{0, 0, 1, 2, 0.5}, {0, 0, 1.75, 4, 0.5}, {0, 0, 2.5, 7.5, 0.25}},
                               true,
                               2.75},
                    LayoutCase{"IntervalIgnoresLengthsAndRate",
                               {{{{0, 3}, {5, 0.25}, {6, 0.25}, {9, 0.5}}, 0.5}},
                               0,
                               settings(SegmentsLayout::Interval),
                               {{0, 0, 0, 0, 6}, {0, 0, 1, 5, 0.5}, {0, 0, 2, 6, 0.5}, {0, 0, 3, 9, 1}},
                               true,
                               6},
                    LayoutCase{"IntervalSpacing",
                               {{{{0, 1}, {2, 1}}, 1}},
                               0,
                               settings(SegmentsLayout::Interval, 0, 2.5),
                               {{0, 0, 0, 0, 1}, {0, 0, 2.5, 2, 1}},
                               true,
                               3.5},
                    LayoutCase{"SequenceGapBetweenNotBefore",
                               {{{{0, 2}}, 1}, {{{1, 3}}, 1}},
                               10,
                               sequence(0.5),
                               {{0, 0, 10, 0, 2}, {1, 0, 12.5, 1, 3}},
                               true,
                               15.5},
                    LayoutCase{"SequenceUsesEachSoundsSpan",
                               {{kThree, 1}, {{{0, 1}}, 1}},
                               0,
                               sequence(0),
                               {{0, 0, 0, 2, 1}, {0, 0, 2, 4, 1}, {0, 0, 5.5, 7.5, 0.5}, {1, 0, 6, 0, 1}},
                               true,
                               7},
                    LayoutCase{"SequenceSkipsASoundWithoutPieces",
                               {{{}, 1}, {{{0, 2}}, 1}, {{}, 1}, {{{0, 1}}, 1}},
                               10,
                               sequence(1),
                               {{1, 0, 10, 0, 2}, {3, 0, 13, 0, 1}},
                               true,
                               14},
                    LayoutCase{"StackedAllAtTheStartNoGap",
                               {{{{0, 1}}, 1}, {{{0, 4}}, 1}, {{{0, 2}}, 1}},
                               10,
                               stacked(5),
                               {{0, 0, 10, 0, 1}, {1, 1, 10, 0, 4}, {2, 2, 10, 0, 2}},
                               true,
                               14},
                    LayoutCase{"StackedLanesKeepInputIndices",
                               {{{{0, 1}}, 1}, {{}, 1}, {kThree, 2}},
                               0,
                               stacked(),
                               {{0, 0, 0, 0, 1}, {2, 2, 0, 2, 0.5}, {2, 2, 1, 4, 0.5}, {2, 2, 2.75, 7.5, 0.25}},
                               true,
                               3},
                    LayoutCase{"NothingToLayOut", {}, 10, {}, {}, false, 0},
                    LayoutCase{"OnlySoundsWithoutPieces", {{{}, 1}, {{}, 2}}, 10, stacked(), {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayOut, NotANumberIsLeftOutOfTheMaximum) {
  // A piece length that is not a number neither widens a span nor poisons the end.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto got = lay_out({{{{0, 2}, {4, nan}}, 1}, {{{0, 1}}, 1}}, 0, sequence(0));
  ASSERT_EQ(got.placements.size(), 3u);
  EXPECT_EQ(got.placements[1].position, 4);
  EXPECT_TRUE(std::isnan(got.placements[1].length));
  EXPECT_EQ(got.placements[2].position, 2) << "the first sound spans 2 s";
  EXPECT_TRUE(got.any);
  EXPECT_EQ(got.end, 3);
}

TEST(LayoutSettingsOf, TakesThePlacementOptions) {
  SendOptions options;
  options.gap_s = 0.5;
  options.segments_gap_s = 0.25;
  options.segments_interval_s = 2;
  options.segments_layout = SegmentsLayout::Close;
  options.stack_vertical = true;
  const LayoutSettings got = layout_settings(options);
  EXPECT_EQ(got.gap_s, 0.5);
  EXPECT_EQ(got.segments_gap_s, 0.25);
  EXPECT_EQ(got.segments_interval_s, 2);
  EXPECT_EQ(got.segments_layout, SegmentsLayout::Close);
  EXPECT_TRUE(got.stack_vertical);
}

// ---- the time selection ----

TEST(LayOutLoop, OneItemPerSoundAsLongAsTheSelectionOnItsOwnLaneRepeatingItsPart) {
  const std::vector<Piece> parts = {{1.0, 1.0}, {0, 4.5}};
  const LayoutResult got = lay_out_loop(parts, 4.0, 10.0);
  EXPECT_TRUE(got.any);
  EXPECT_EQ(got.end, 10.0);
  EXPECT_EQ(got.placements,
            (std::vector<Placement>{{0, 0, 4.0, 1.0, 6.0, true, 1.0}, {1, 1, 4.0, 0.0, 6.0, true, 4.5}}));
  EXPECT_FALSE(lay_out_loop({}, 0, 1).any);
}

TEST(FitBefore, ShortensWhatCrossesTheEndAndRefusesWhatStartsAtOrAfterIt) {
  LayoutResult layout;
  layout.placements = {{0, 0, 1.0, 0, 2.0},   // crosses: shortened to 1.5
                       {1, 0, 2.0, 0, 0.5},   // inside
                       {2, 0, 2.5, 0, 1.0},   // starts at the end
                       {3, 1, 3.0, 0, 1.0}};  // after
  EXPECT_EQ(fit_before(layout, 2.5), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(layout.placements[0].length, 1.5);
  EXPECT_EQ(layout.placements[1].length, 0.5);
  EXPECT_EQ(layout.placements[2].length, 1.0) << "left as it was: it is not placed";
}

// 0.3 + 0.6 is 0.89999999999999991: a piece that starts there would be a 1.1e-16 s item.
TEST(FitBefore, APieceStartingWithinAMicrosecondOfTheEndIsOutside) {
  LayoutResult layout = lay_out({{{{0, 0.1}, {0.6, 0.1}}, 1.0}}, 0.3, {});
  ASSERT_EQ(layout.placements.size(), 2u);
  ASSERT_LT(layout.placements[1].position, 0.9) << "the sum falls short of the end";
  EXPECT_EQ(fit_before(layout, 0.9), (std::vector<bool>{false, true}));
  layout.placements = {{0, 0, 0.9 - 2e-6, 0, 1.0}};
  EXPECT_EQ(fit_before(layout, 0.9), std::vector<bool>{false}) << "two microseconds are a piece";
  EXPECT_NEAR(layout.placements[0].length, 2e-6, 1e-12);
}

TEST(ReaperNotes, EveryLineFeedIsWrittenAfterACarriageReturn) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb\n", "a\rb\r\n"},   // a lone CR stays as it is
      {"\r\n\n\r", "\r\n\r\n\r"},
      {"Tür\nÄ", "Tür\r\nÄ"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(reaper_notes(text), want) << text;
}

TEST(FadeLength, AtMostHalfTheItem) {
  EXPECT_EQ(fade_length(0.25, 2.0), 0.25);
  EXPECT_EQ(fade_length(3.0, 2.0), 1.0);
  EXPECT_EQ(fade_length(0, 2.0), 0.0);
}

// ---- avoid_overlap ----

TEST(FreeTrack, FirstTrackFromTheLaneWhoseRangeIsFree) {
  const std::vector<std::vector<Span>> occupied = {
      {{0, 1}, {5, 6}},  // track 0
      {{0.5, 2}},        // track 1
      {},                // track 2
      {{1.5, 1.75}},     // track 3
  };
  struct Case {
    std::size_t first;
    Span span;
    std::size_t want;
  };
  const Case cases[] = {
      {0, {1, 5}, 0},      // touches both neighbours, overlaps neither
      {0, {0.9, 1.1}, 2},  // overlaps 0 and 1
      {0, {4, 5.5}, 1},
      {1, {2, 3}, 1},
      {2, {0, 100}, 2},
      {3, {1, 2}, 4},      // past the last track: one to append
      {4, {0, 1}, 4},
      {9, {0, 1}, 9},
      {0, {5.5, 5.6}, 1},  // inside an item
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_track(occupied, c.first, c.span), c.want) << c.first << " " << c.span.start << ".." << c.span.end;
  }
}

// From the cursor at 0.1, a sound of the pieces (0, 0.1) and (0.2, 0.3) ends at
// 0.1 + 0.2 + 0.3 = 0.60000000000000009; the next sound starts at 0.1 + 0.5 = 0.59999999999999998.
TEST(FreeTrack, SoundsThatMeetWithinAMicrosecondStayOnTheirTrack) {
  const LayoutResult layout = lay_out({{{{0, 0.1}, {0.2, 0.3}}, 1.0}, {{{0, 0.5}}, 1.0}}, 0.1, {});
  ASSERT_EQ(layout.placements.size(), 3u);
  const Placement& last_piece = layout.placements[1];
  const Span first_end{last_piece.position, last_piece.position + last_piece.length};
  const Span next{layout.placements[2].position, layout.placements[2].position + layout.placements[2].length};
  ASSERT_GT(first_end.end, next.start) << "the sums cross by a few ulps";
  EXPECT_EQ(free_track({{first_end}}, 0, next), 0u);
  EXPECT_EQ(free_track({{{0, 0.6 + 2e-6}}}, 0, next), 1u) << "two microseconds are an overlap";
}

}  // namespace
}  // namespace tavrel::place
