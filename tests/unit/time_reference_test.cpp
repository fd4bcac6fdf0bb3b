// Sounds at their files' own time references: the value REAPER gives, the position, the layout.
#include "place/time_reference.h"

#include <gtest/gtest.h>

namespace tavrel::place {
namespace {

TEST(TimeReference, IsADecimalCountOfSamples) {
  EXPECT_EQ(parse_time_reference("172800000"), 172800000u);
  EXPECT_EQ(parse_time_reference(" 0\n"), 0u) << "midnight is a time reference";
  EXPECT_EQ(parse_time_reference("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", " ", "-1", "1.5", "12a", "0x10", "18446744073709551616", "[Binary data]"}) {
    EXPECT_EQ(parse_time_reference(bad), std::nullopt) << bad;
  }
}

TEST(TimeReference, PositionIsTheReferenceOverTheRateLessTheProjectsStart) {
  // 01:00:00 at 48 kHz in a project that starts at 01:00:00.
  EXPECT_DOUBLE_EQ(time_reference_position(172'800'000, 48000, 0, 3600), 0);
  EXPECT_DOUBLE_EQ(time_reference_position(172'824'000, 48000, 0, 3600), 0.5);
  EXPECT_DOUBLE_EQ(time_reference_position(172'824'000, 48000, 1.25, 3600), 1.75) << "plus where the part starts";
  EXPECT_DOUBLE_EQ(time_reference_position(44100 * 10 + 1, 44100, 0, 0), 10 + 1.0 / 44100);
  EXPECT_LT(time_reference_position(48000, 48000, 0, 3600), 0) << "before the project's start";
  // Late in the day a sample keeps its place: 23:59:59 and one sample at 192 kHz, within a
  // millionth of a sample.
  const std::uint64_t late = 192000ull * 86399 + 1;
  EXPECT_NEAR(time_reference_position(late, 192000, 0, 86399), 1.0 / 192000, 1e-6 / 192000);
}

TEST(LayOutAt, SoundsWithAStartGoThereTheOthersFromTheCursor) {
  const std::vector<LayoutInput> sounds = {
      {{{0, 2}}, 1.0},               // at 100
      {{{0, 1}}, 1.0},               // no reference: the cursor
      {{{1, 1}, {3, 0.5}}, 2.0},     // at 50, its pieces spaced as in the file at rate 2
      {{{0, 3}}, 1.0},               // no reference: after the other one
  };
  LayoutSettings settings;
  settings.gap_s = 0.5;
  const LayoutResult got = lay_out_at(sounds, {100.0, std::nullopt, 50.0, std::nullopt}, 10, settings);
  ASSERT_TRUE(got.any);
  const std::vector<Placement> expected = {
      {0, 0, 100, 0, 2}, {1, 0, 10, 0, 1}, {2, 0, 50, 1, 0.5}, {2, 0, 51, 3, 0.25}, {3, 0, 11.5, 0, 3},
  };
  EXPECT_EQ(got.placements, expected);
  EXPECT_EQ(got.end, 102);

  settings.stack_vertical = true;
  const LayoutResult stacked = lay_out_at(sounds, {100.0, std::nullopt, 50.0, std::nullopt}, 10, settings);
  std::vector<int> lanes;
  std::vector<double> positions;
  for (const Placement& p : stacked.placements) {
    lanes.push_back(p.lane);
    positions.push_back(p.position);
  }
  EXPECT_EQ(lanes, (std::vector<int>{0, 1, 2, 2, 3})) << "each sound's lane is its place in the send";
  EXPECT_EQ(positions, (std::vector<double>{100, 10, 50, 51, 10}));
}

TEST(LayOutAt, WithoutStartsItIsTheUsualLayout) {
  const std::vector<LayoutInput> sounds = {{{{0, 2}}, 1.0}, {{{0.5, 1}}, 2.0}};
  const LayoutSettings settings;
  const LayoutResult usual = lay_out(sounds, 4, settings);
  const LayoutResult got = lay_out_at(sounds, {std::nullopt, std::nullopt}, 4, settings);
  EXPECT_EQ(got.placements, usual.placements);
  EXPECT_EQ(got.end, usual.end);
  EXPECT_EQ(got.any, usual.any);
}

}  // namespace
}  // namespace tavrel::place
