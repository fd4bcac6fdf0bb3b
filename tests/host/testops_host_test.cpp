// The test operations inside the stand-in host, where it records every null object handed to a
// host function: an item without a take, and track selections that name no track.
#include <nlohmann/json.hpp>

#include "extension_fixture.h"
#include "ops/testops.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

using TestOpsHostTest = ExtensionTest;

TEST_F(TestOpsHostTest, NeverHandREAPERANullTakeSourceOrTrack) {
  options_.automatic_timers = false;
  ASSERT_EQ(load(), 1);
  reaper_sim::Model& model = host().model();
  model.InsertTrackAtIndex(0, true);
  MediaItem* item = model.AddMediaItemToTrack(model.GetTrack(nullptr, 0));
  const auto run = [](json request) { return json::parse(ops::run_test_op(request)); };

  EXPECT_EQ(run({{"op", "test_set"}, {"index", 0}, {"item", {{"D_POSITION", 2.0}}}, {"take", {{"D_PLAYRATE", 2.0}}}}),
            json({{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(model.GetMediaItemInfo_Value(item, "D_POSITION"), 2.0);
  const json state = run({{"op", "test_state"}})["result"];
  ASSERT_EQ(state["items"].size(), 1u);
  EXPECT_FALSE(state["items"][0].contains("source")) << "no take, no take members";

  // A fresh take that was never given a file.
  model.AddTakeToMediaItem(item);
  EXPECT_EQ(run({{"op", "test_state"}})["result"]["items"][0]["source"], "");

  for (const int select : {-1, 5}) {
    model.SetOnlyTrackSelected(model.GetTrack(nullptr, 0));
    EXPECT_EQ(run({{"op", "test_prep"}, {"select", select}})["result"]["selected_track"], -1) << select;
  }
}

}  // namespace
}  // namespace tavrel::testing
