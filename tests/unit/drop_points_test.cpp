// Where each of Tavrel's sounds goes among the items REAPER inserted, and generated arm names.
#include "replace/drop_points.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrel::replace {
namespace {

TEST(DropPoints, SortByTrackThenPositionKeepingTheProjectOrderOfEqualOnes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<DroppedItem> items = {{"c", 2.0, 1}, {"a", 5.0, 0},  {"b", 1.0, 1},
                                          {"d", 1.0, 1}, {"e", -nan, 0}, {"f", nan, 0}};
  std::vector<std::string> order;
  for (const DroppedItem& d : sort_drop_points(items)) order.push_back(d.source);
  EXPECT_EQ(order, (std::vector<std::string>{"e", "a", "f", "b", "d", "c"}));
}

TEST(DropPoints, NamesMatchIgnoringCaseFirstThenTheRestInOrder) {
  const std::vector<DroppedItem> points = {
      {"C:\\media\\snare.wav", 0, 0}, {"C:\\media\\Kick.WAV", 0, 1}, {"C:/media/hat.wav", 0, 2}, {"ÉCHO.wav", 0, 3}};
  struct Case {
    std::vector<std::string> files;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {{"kick.wav", "snare.wav", "hat.wav", "écho.WAV"}, {1, 0, 2, 3}},
      {{"", "nothing.wav", "KICK.wav", "x"}, {0, 2, 1, 3}},              // leftovers in point order
      {{"kick.wav", "kick.wav", "hat.wav", "snare.wav"}, {1, 3, 2, 0}},  // a name matches once
  };
  for (const Case& c : cases) EXPECT_EQ(assign_drop_points(c.files, points), c.expected) << c.files[0];
}

TEST(DropPoints, GeneratedArmNames) {
  constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
  EXPECT_EQ(arm_name_from(42, kUnixEpochAsFiletime + 15, 0), "42-1500-0");
  EXPECT_EQ(arm_name_from(42, kUnixEpochAsFiletime - 1, 7), "42-0-7") << "before 1970";
}

}  // namespace
}  // namespace tavrel::replace
