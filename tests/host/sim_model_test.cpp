// The stand-in's items, takes, sources, order and undo, where the extension's tests rely on
// them behaving as REAPER does.
#include <cmath>
#include <cstring>
#include <regex>

#include "sim_fixture.h"

namespace tavrel::testing {
namespace {

using Items = SimTest;

TEST_F(Items, NewItemsAndTakesStartAsREAPERMakesThem) {
  start();
  MediaTrack* track = add_track();
  MediaItem* item = api().AddMediaItemToTrack(track);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(api().GetActiveTake(item), nullptr);
  EXPECT_EQ(api().CountTakes(item), 0);
  EXPECT_FALSE(api().IsMediaItemSelected(item));
  EXPECT_EQ(api().GetMediaItem_Track(item), track);
  const std::pair<const char*, double> item_values[] = {
      {"D_POSITION", 0},        {"D_LENGTH", 0}, {"D_FADEINLEN", 0.01}, {"D_FADEOUTLEN", 0.01}, {"D_FADEINLEN_AUTO", 0},
      {"D_FADEOUTLEN_AUTO", 0}, {"D_VOL", 1},    {"B_LOOPSRC", 0},      {"B_UISEL", 0},         {"I_CURTAKE", 0}};
  for (const auto& [key, value] : item_values) EXPECT_EQ(api().GetMediaItemInfo_Value(item, key), value) << key;
  EXPECT_TRUE(std::regex_match(item_string(item, "GUID"),
                               std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")));

  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  EXPECT_EQ(api().GetActiveTake(item), take);
  // A fresh take holds an empty placeholder; setting a source hands it back to the caller.
  PCM_source* placeholder = api().GetMediaItemTake_Source(take);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(api().GetMediaSourceLength(placeholder, nullptr), 0.0);
  EXPECT_EQ(model().live_sources(), 1);
  PCM_source* source = api().PCM_Source_CreateFromFile(wav(L"a.wav", 1.0).c_str());
  ASSERT_TRUE(api().SetMediaItemTake_Source(take, source));
  EXPECT_EQ(model().live_sources(), 2) << "the placeholder is the caller's now";
  api().PCM_Source_Destroy(placeholder);
  EXPECT_EQ(model().live_sources(), 1);
  EXPECT_EQ(take_string(take, "P_NAME"), "");
  EXPECT_NE(take_string(take, "GUID"), item_string(item, "GUID"));
  const std::pair<const char*, double> take_values[] = {
      {"D_STARTOFFS", 0}, {"D_PLAYRATE", 1}, {"D_PITCH", 0}, {"D_VOL", 1}, {"B_PPITCH", 1}};
  for (const auto& [key, value] : take_values) EXPECT_EQ(api().GetMediaItemTakeInfo_Value(take, key), value) << key;

  // A second take leaves the active one as it was; I_CURTAKE picks another.
  MediaItem_Take* second = api().AddTakeToMediaItem(item);
  EXPECT_EQ(api().GetActiveTake(item), take);
  EXPECT_TRUE(api().SetMediaItemInfo_Value(item, "I_CURTAKE", 1));
  EXPECT_EQ(api().GetActiveTake(item), second);
  EXPECT_FALSE(api().SetMediaItemInfo_Value(item, "I_CURTAKE", 2));
  EXPECT_EQ(api().GetTake(item, 1), second);
}

TEST_F(Items, WithoutDefaultFadesNewItemsHaveNone) {
  options_.model.default_fades = false;
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_FADEINLEN"), 0);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_FADEOUTLEN"), 0);
}

// Each key as REAPER's SDK documents it: what is written reads back, a take's negative volume
// (polarity flipped) included, and new items carry fade shape 1 as REAPER's saved items do.
TEST_F(Items, DocumentedValuesReadBackAsWritten) {
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "C_FADEINSHAPE"), 1);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "C_FADEOUTSHAPE"), 1);
  const std::pair<const char*, double> item_values[] = {{"C_FADEINSHAPE", 0},  {"C_FADEOUTSHAPE", 6},
                                                        {"D_FADEINLEN", 0.25}, {"D_FADEOUTLEN", 1.5},
                                                        {"B_LOOPSRC", 1},      {"D_VOL", 0.5}};
  for (const auto& [key, value] : item_values) {
    EXPECT_TRUE(api().SetMediaItemInfo_Value(item, key, value)) << key;
    EXPECT_EQ(api().GetMediaItemInfo_Value(item, key), value) << key;
  }
  const std::pair<const char*, double> take_values[] = {
      {"D_VOL", -0.5}, {"D_PITCH", -12.5}, {"B_PPITCH", 0}, {"D_STARTOFFS", 1.25}, {"D_PLAYRATE", 0.5}};
  for (const auto& [key, value] : take_values) {
    EXPECT_TRUE(api().SetMediaItemTakeInfo_Value(take, key, value)) << key;
    EXPECT_EQ(api().GetMediaItemTakeInfo_Value(take, key), value) << key;
  }
  EXPECT_EQ(model().unknown_keys(), std::vector<std::string>{});
}

// REAPER knows fade shapes 0..6 only; anything else is a caller's mistake, not stored.
TEST_F(Items, FadeShapesOutsideTheSevenAreRefused) {
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  api().SetMediaItemInfo_Value(item, "C_FADEINSHAPE", 4);
  for (const double bad : {7.0, -1.0, 2.5, std::nan("")}) {
    EXPECT_FALSE(api().SetMediaItemInfo_Value(item, "C_FADEINSHAPE", bad)) << bad;
    EXPECT_FALSE(api().SetMediaItemInfo_Value(item, "C_FADEOUTSHAPE", bad)) << bad;
  }
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "C_FADEINSHAPE"), 4);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "C_FADEOUTSHAPE"), 1);
  EXPECT_EQ(model().faults().size(), 8u);
  model().clear_faults();
}

// Several takes: a later take is appended without becoming active; I_CURTAKE and SetActiveTake
// choose the one that plays, and undo brings back the takes and the choice.
TEST_F(Items, SeveralTakesKeepTheirOrderAndTheActiveOneAcrossUndo) {
  start();
  const std::string a = wav(L"a.wav", 1.0), b = wav(L"b.wav", 2.0);
  MediaItem* item = item_with(add_track(), a, 0);
  api().Undo_BeginBlock2(nullptr);
  MediaItem_Take* second = api().AddTakeToMediaItem(item);
  set_source(second, api().PCM_Source_CreateFromFile(b.c_str()));
  set_take_string(second, "P_NAME", "variation");
  EXPECT_EQ(api().GetActiveTake(item), api().GetTake(item, 0)) << "a later take does not play by itself";
  model().SetActiveTake(second);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "I_CURTAKE"), 1);
  EXPECT_EQ(api().GetActiveTake(item), second);
  api().Undo_EndBlock2(nullptr, "new take", -1);

  api().SetMediaItemInfo_Value(item, "I_CURTAKE", 0);
  api().Undo_DoUndo2(nullptr);
  api().Undo_DoRedo2(nullptr);
  MediaItem* restored = api().GetMediaItem(nullptr, 0);
  ASSERT_EQ(api().CountTakes(restored), 2);
  MediaItem_Take* active = api().GetActiveTake(restored);
  EXPECT_EQ(active, api().GetTake(restored, 1));
  EXPECT_EQ(take_string(active, "P_NAME"), "variation");
  EXPECT_DOUBLE_EQ(api().GetMediaSourceLength(api().GetMediaItemTake_Source(active), nullptr), 2.0);
  EXPECT_EQ(model().live_sources(), 2);
}

// A file deleted while a take plays it: the take keeps an offline source that still names the
// file and its length, in every tab; it builds no peaks, and a redo makes it offline again.
TEST_F(Items, AFileDeletedAfterPlacementLeavesAnOfflineSourceThatNamesIt) {
  start();
  const std::string file = wav(L"gone.wav", 1.5), kept = wav(L"kept.wav", 1.0);
  api().Undo_BeginBlock2(nullptr);
  MediaItem* item = item_with(add_track(), file, 0);
  item_with(api().GetTrack(nullptr, 0), kept, 3);
  api().Undo_EndBlock2(nullptr, "send", -1);
  ReaProject* first = api().EnumProjects(-1, nullptr, 0);
  model().add_project();
  item_with(add_track(), file, 0);

  ASSERT_TRUE(DeleteFileW(widen(file).c_str()));
  EXPECT_EQ(model().media_went_missing(file), 2);
  const auto offline = [&](ReaProject* project) {
    std::vector<bool> out;
    for (const auto& track : model().state(project).tracks) {
      for (const auto& i : track.items) out.push_back(i.takes.at(0).source->offline);
    }
    return out;
  };
  EXPECT_EQ(offline(first), (std::vector<bool>{true, false}));
  EXPECT_EQ(offline(nullptr), std::vector<bool>{true});

  PCM_source* source = api().GetMediaItemTake_Source(api().GetActiveTake(item));
  EXPECT_TRUE(api().ValidatePtr2(first, source, "PCM_source*")) << "the take keeps its source";
  std::string name(4096, '\0');
  api().GetMediaSourceFileName(source, name.data(), 4096);
  EXPECT_EQ(name.c_str(), file);
  EXPECT_DOUBLE_EQ(api().GetMediaSourceLength(source, nullptr), 1.5);
  EXPECT_EQ(api().PCM_Source_BuildPeaks(source, 0), 0);

  model().set_current_project(first);
  api().Undo_DoUndo2(nullptr);
  api().Undo_DoRedo2(nullptr);
  EXPECT_EQ(offline(first), (std::vector<bool>{true, false})) << "made again from a file that is gone";
}

TEST_F(Items, WithTheLoopPreferenceNewItemsLoopTheirSource) {
  options_.model.new_items_loop = true;
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "B_LOOPSRC"), 1);
}

TEST_F(Items, StringPropertiesKeepTheirTextAndExtKeysCanBeRemoved) {
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  EXPECT_EQ(item_string(item, "P_EXT:tavrel_id"), "<none>");
  set_item_string(item, "P_EXT:tavrel_id", "snd-1");
  set_take_string(take, "P_EXT:tavrel_id", "snd-2");
  set_take_string(take, "P_NAME", "Kick 01 \xE3\x82\xAD");
  set_item_string(item, "P_NOTES", "line 1\nline 2");
  EXPECT_EQ(item_string(item, "P_EXT:tavrel_id"), "snd-1");
  EXPECT_EQ(take_string(take, "P_EXT:tavrel_id"), "snd-2");
  EXPECT_EQ(take_string(take, "P_NAME"), "Kick 01 \xE3\x82\xAD");
  EXPECT_EQ(item_string(item, "P_NOTES"), "line 1\nline 2");
  set_item_string(item, "P_EXT:tavrel_id", "");
  EXPECT_EQ(item_string(item, "P_EXT:tavrel_id"), "<none>");

  const std::string guid = "{0123ABCD-0000-1111-2222-333344445555}";
  set_item_string(item, "GUID", guid);
  EXPECT_EQ(item_string(item, "GUID"), guid);
  std::string bad = "not a guid";
  EXPECT_FALSE(api().GetSetMediaItemInfo_String(item, "GUID", bad.data(), true));
  EXPECT_EQ(item_string(item, "GUID"), guid);
}

TEST_F(Items, ASourceAlreadyInUseIsDuplicatedAndDeletionReleasesSources) {
  start();
  const std::string file = wav(L"a.wav", 2.0);
  MediaTrack* track = add_track();
  MediaItem* first = api().AddMediaItemToTrack(track);
  MediaItem* second = api().AddMediaItemToTrack(track);
  MediaItem_Take* take1 = api().AddTakeToMediaItem(first);
  MediaItem_Take* take2 = api().AddTakeToMediaItem(second);
  PCM_source* source = api().PCM_Source_CreateFromFile(file.c_str());
  set_source(take1, source);
  EXPECT_EQ(api().GetMediaItemTake_Source(take1), source);  // not used before: taken as it is
  set_source(take2, source);
  PCM_source* copy = api().GetMediaItemTake_Source(take2);
  EXPECT_NE(copy, source);
  EXPECT_DOUBLE_EQ(api().GetMediaSourceLength(copy, nullptr), 2.0);
  EXPECT_EQ(model().live_sources(), 2);

  // Replacing a take's source leaves the old one alive: it is the caller's to destroy.
  PCM_source* other = api().PCM_Source_CreateFromFile(file.c_str());
  ASSERT_TRUE(api().SetMediaItemTake_Source(take2, other));
  EXPECT_EQ(model().live_sources(), 3);
  api().PCM_Source_Destroy(copy);
  EXPECT_EQ(model().live_sources(), 2);

  ASSERT_TRUE(api().DeleteTrackMediaItem(track, first));
  EXPECT_FALSE(api().ValidatePtr2(nullptr, source, "PCM_source*"));
  EXPECT_EQ(model().live_sources(), 1);
  EXPECT_FALSE(api().DeleteTrackMediaItem(add_track(), second));  // not on that track
  api().DeleteTrack(track);
  EXPECT_EQ(model().live_sources(), 0);
  EXPECT_EQ(api().CountMediaItems(nullptr), 0);
}

// An item's state chunk reads back as the same item; its takes and sources are new objects.
TEST_F(Items, AStateChunkReadsBackAsTheSameItemWithNewTakes) {
  start();
  const std::string a = wav(L"a b.wav", 1.0);
  const std::string b = wav(L"b.wav", 4.0);
  MediaItem* item = item_with(add_track(), a, 1.5);
  MediaItem_Take* first = api().GetActiveTake(item);
  MediaItem_Take* second = api().AddTakeToMediaItem(item);
  PCM_source* placeholder = api().GetMediaItemTake_Source(second);
  ASSERT_TRUE(api().SetMediaItemTake_Source(second, model().make_section(api().PCM_Source_CreateFromFile(b.c_str()), 1.0, 2.0, true)));
  api().PCM_Source_Destroy(placeholder);
  model().add_take_fx(second, {"ReaEQ", false, true});
  set_item_string(item, "P_NOTES", "one\r\ntwo \"2\"");
  set_item_string(item, "P_EXT:tavrel_id", "k 1");
  set_take_string(second, "P_EXT:tavrel_id", "s");
  set_take_string(second, "P_NAME", "B's \"take\"");
  for (const auto& [key, value] : {std::pair{"D_FADEINLEN", 0.25}, {"C_FADEOUTSHAPE", 3.0}, {"D_VOL", 0.5},
                                   {"B_LOOPSRC", 1.0}, {"I_CURTAKE", 1.0}, {"B_UISEL", 1.0}}) {
    ASSERT_TRUE(api().SetMediaItemInfo_Value(item, key, value)) << key;
  }
  api().SetMediaItemTakeInfo_Value(second, "D_STARTOFFS", 0.5);
  api().SetMediaItemTakeInfo_Value(second, "D_VOL", -0.75);
  api().SetMediaItemTakeInfo_Value(second, "D_PITCH", 2.0);
  const reaper_sim::ProjectState before = model().state();

  std::string chunk(65536, '\0');
  ASSERT_TRUE(api().GetItemStateChunk(item, chunk.data(), static_cast<int>(chunk.size()), false));
  chunk.resize(std::strlen(chunk.c_str()));
  EXPECT_TRUE(chunk.starts_with("<ITEM\nPOSITION 1.50000000000000\n")) << chunk;
  EXPECT_NE(chunk.find("<SOURCE WAVE\nFILE \"" + a + "\"\n>\n"), std::string::npos) << chunk;
  EXPECT_NE(chunk.find("<SOURCE SECTION\nLENGTH 2.00000000000000\nSTARTPOS 1.00000000000000\n"), std::string::npos) << chunk;
  EXPECT_TRUE(chunk.ends_with("\n>\n"));
  std::string small(16, 'x');
  EXPECT_FALSE(api().GetItemStateChunk(item, small.data(), static_cast<int>(small.size()), false)) << "too small";
  EXPECT_EQ(small, std::string(16, 'x'));

  ASSERT_TRUE(api().SetItemStateChunk(item, chunk.c_str(), false));
  EXPECT_EQ(model().state().tracks, before.tracks);
  EXPECT_FALSE(api().ValidatePtr2(nullptr, first, "MediaItem_Take*")) << "takes are new objects";
  EXPECT_FALSE(api().ValidatePtr2(nullptr, second, "MediaItem_Take*"));
  EXPECT_TRUE(api().ValidatePtr2(nullptr, item, "MediaItem*"));
  EXPECT_EQ(model().live_sources(), 2) << "the old takes' sources went with them";

  // What the stand-in cannot read changes nothing.
  for (const char* bad : {"<ITEM\nPOSITION 1\nWHAT 2\n>\n", "<ITEM\nPOSITION 1\n", "<TRACK\n>\n",
                          "<ITEM\n<SOURCE SECTION\nLENGTH 1\n>\n>\n", "<ITEM\nNAME x\nGUID {1}\n<SOURCE MP3\n>\n>\n"}) {
    EXPECT_FALSE(api().SetItemStateChunk(item, bad, false)) << bad;
  }
  EXPECT_EQ(model().faults().size(), 5u);
  model().clear_faults();
  EXPECT_EQ(model().state().tracks, before.tracks);
}

TEST_F(Items, ProjectOrderIsTrackByTrackThenPosition) {
  start();
  const std::string file = wav(L"a.wav", 0.5);
  MediaTrack* t0 = add_track();
  MediaTrack* t1 = add_track();
  MediaItem* late = item_with(t1, file, 3);
  MediaItem* early = item_with(t1, file, 1);
  MediaItem* top = item_with(t0, file, 9);
  const auto order = [&] {
    std::vector<MediaItem*> out;
    for (int i = 0; i < api().CountMediaItems(nullptr); ++i) out.push_back(api().GetMediaItem(nullptr, i));
    return out;
  };
  EXPECT_EQ(order(), (std::vector<MediaItem*>{top, early, late}));
  api().SetMediaItemInfo_Value(late, "D_POSITION", 0);
  EXPECT_EQ(order(), (std::vector<MediaItem*>{top, late, early}));
  EXPECT_EQ(api().GetMediaItem(nullptr, 3), nullptr);
  EXPECT_EQ(api().GetMediaItem(nullptr, -1), nullptr);

  api().SetMediaItemSelected(early, true);
  api().SetMediaItemSelected(top, true);
  EXPECT_EQ(api().CountSelectedMediaItems(nullptr), 2);
  EXPECT_EQ(api().GetSelectedMediaItem(nullptr, 0), top);
  EXPECT_EQ(api().GetSelectedMediaItem(nullptr, 1), early);
  api().SelectAllMediaItems(nullptr, false);
  EXPECT_EQ(api().CountSelectedMediaItems(nullptr), 0);
}

TEST_F(Items, TracksAreNumberedAndSelected) {
  start();
  MediaTrack* a = add_track();
  MediaTrack* c = add_track();
  api().InsertTrackAtIndex(1, true);
  MediaTrack* b = api().GetTrack(nullptr, 1);
  api().InsertTrackAtIndex(99, false);  // clamped: appended
  EXPECT_EQ(api().CountTracks(nullptr), 4);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(a, "IP_TRACKNUMBER"), 1);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(b, "IP_TRACKNUMBER"), 2);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(c, "IP_TRACKNUMBER"), 3);
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 0), nullptr);
  api().SetOnlyTrackSelected(c);
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 0), c);
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 1), nullptr);
  api().Main_OnCommand(40297, 0);  // Track: Unselect all tracks
  EXPECT_EQ(api().GetSelectedTrack(nullptr, 0), nullptr);
  api().DeleteTrack(b);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(c, "IP_TRACKNUMBER"), 2);
  EXPECT_FALSE(api().ValidatePtr2(nullptr, b, "MediaTrack*"));
}

using Undo = SimTest;

TEST_F(Undo, UndoRestoresThePointAsNewObjectsWithTheSameGuids) {
  start();
  const std::string file = wav(L"a.wav", 2.0);
  MediaTrack* track = add_track();
  api().Undo_BeginBlock2(nullptr);
  MediaItem* item = item_with(track, file, 1.0);
  MediaItem* bystander = item_with(track, file, 5.0);
  set_item_string(item, "P_EXT:tavrel_id", "snd-1");
  api().Undo_BeginBlock2(nullptr);  // nested: absorbed into the outer block
  api().SetMediaItemTakeInfo_Value(api().GetActiveTake(item), "D_PLAYRATE", 2.0);
  api().Undo_EndBlock2(nullptr, "inner", -1);
  EXPECT_EQ(api().Undo_CanUndo2(nullptr), nullptr) << "no point before the outermost end";
  api().Undo_EndBlock2(nullptr, "Tavrel: send", -1);
  ASSERT_STREQ(api().Undo_CanUndo2(nullptr), "Tavrel: send");

  const std::string item_guid = item_string(item, "GUID");
  MediaItem_Take* take = api().GetActiveTake(item);
  PCM_source* source = api().GetMediaItemTake_Source(take);
  const std::string take_guid = take_string(take, "GUID");

  api().Undo_BeginBlock2(nullptr);
  api().SetMediaItemInfo_Value(item, "D_POSITION", 3.0);
  set_item_string(item, "P_EXT:tavrel_id", "changed");
  api().Undo_EndBlock2(nullptr, "move", -1);
  const int before = api().GetProjectStateChangeCount(nullptr);

  ASSERT_EQ(api().Undo_DoUndo2(nullptr), 1);
  EXPECT_GT(api().GetProjectStateChangeCount(nullptr), before);
  EXPECT_STREQ(api().Undo_CanUndo2(nullptr), "Tavrel: send");
  for (const auto& [pointer, type] : std::vector<std::pair<void*, const char*>>{
           {item, "MediaItem*"}, {take, "MediaItem_Take*"}, {source, "PCM_source*"}}) {
    EXPECT_FALSE(api().ValidatePtr2(nullptr, pointer, type)) << type;
  }
  EXPECT_TRUE(api().ValidatePtr2(nullptr, bystander, "MediaItem*")) << "unchanged items keep their objects";
  EXPECT_TRUE(api().ValidatePtr2(nullptr, track, "MediaTrack*"));
  ASSERT_EQ(api().CountMediaItems(nullptr), 2);
  MediaItem* restored = api().GetMediaItem(nullptr, 0);
  EXPECT_NE(restored, item);
  EXPECT_EQ(item_string(restored, "GUID"), item_guid);
  EXPECT_EQ(item_string(restored, "P_EXT:tavrel_id"), "snd-1");
  EXPECT_EQ(api().GetMediaItemInfo_Value(restored, "D_POSITION"), 1.0);
  MediaItem_Take* restored_take = api().GetActiveTake(restored);
  EXPECT_EQ(take_string(restored_take, "GUID"), take_guid);
  EXPECT_EQ(api().GetMediaItemTakeInfo_Value(restored_take, "D_PLAYRATE"), 2.0);
  PCM_source* restored_source = api().GetMediaItemTake_Source(restored_take);
  EXPECT_NE(restored_source, source);
  EXPECT_DOUBLE_EQ(api().GetMediaSourceLength(restored_source, nullptr), 2.0);
  EXPECT_EQ(model().live_sources(), 2);

  ASSERT_EQ(api().Undo_DoUndo2(nullptr), 1);
  EXPECT_EQ(api().CountMediaItems(nullptr), 0);
  EXPECT_EQ(api().Undo_CanUndo2(nullptr), nullptr);
  EXPECT_EQ(api().Undo_DoUndo2(nullptr), 0);
  EXPECT_EQ(model().live_sources(), 0);

  ASSERT_EQ(api().Undo_DoRedo2(nullptr), 1);
  ASSERT_EQ(api().Undo_DoRedo2(nullptr), 1);
  EXPECT_EQ(api().Undo_DoRedo2(nullptr), 0);
  EXPECT_STREQ(api().Undo_CanUndo2(nullptr), "move");
  MediaItem* redone = api().GetMediaItem(nullptr, 0);
  EXPECT_EQ(item_string(redone, "GUID"), item_guid);
  EXPECT_EQ(api().GetMediaItemInfo_Value(redone, "D_POSITION"), 3.0);
  EXPECT_EQ(item_string(redone, "P_EXT:tavrel_id"), "changed");

  // A new point after an undo drops the steps that could have been redone.
  api().Undo_DoUndo2(nullptr);
  api().Undo_BeginBlock2(nullptr);
  api().Undo_EndBlock2(nullptr, "other", -1);
  EXPECT_EQ(api().Undo_DoRedo2(nullptr), 0);
  EXPECT_EQ(model().state().undo_descriptions, (std::vector<std::string>{"Tavrel: send", "other"}));
}

TEST_F(Undo, EditsOutsideAPointAreLostOnUndoAndUnbalancedEndsAreFaults) {
  start();
  MediaTrack* track = add_track();
  api().Undo_BeginBlock2(nullptr);
  api().Undo_EndBlock2(nullptr, "empty", -1);
  api().AddMediaItemToTrack(track);  // no undo point of its own
  api().Undo_DoUndo2(nullptr);
  EXPECT_EQ(api().CountMediaItems(nullptr), 0);
  EXPECT_EQ(api().CountTracks(nullptr), 0) << "the track came before the first point too";
  api().Undo_EndBlock2(nullptr, "stray", -1);
  EXPECT_EQ(model().faults(), std::vector<std::string>{"Undo_EndBlock2 without Undo_BeginBlock2"});
  model().clear_faults();
}

TEST_F(Undo, EveryEditRaisesTheStateCount) {
  start();
  int last = api().GetProjectStateChangeCount(nullptr);
  const auto raised = [&] {
    const int now = api().GetProjectStateChangeCount(nullptr);
    const bool up = now > last;
    last = now;
    return up;
  };
  MediaTrack* track = add_track();
  EXPECT_TRUE(raised());
  MediaItem* item = api().AddMediaItemToTrack(track);
  EXPECT_TRUE(raised());
  api().SetMediaItemInfo_Value(item, "D_LENGTH", 1);
  EXPECT_TRUE(raised());
  api().SetMediaItemSelected(item, true);
  EXPECT_TRUE(raised());
  api().GetMediaItemInfo_Value(item, "D_LENGTH");
  EXPECT_FALSE(raised()) << "reading is not an edit";
  api().DeleteTrackMediaItem(track, item);
  EXPECT_TRUE(raised());
}

TEST_F(Undo, StalePointersAreFaultsNotCrashes) {
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  api().DeleteTrackMediaItem(api().GetTrack(nullptr, 0), item);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "D_POSITION"), 0);
  int not_an_object = 0;
  EXPECT_EQ(api().GetActiveTake(reinterpret_cast<MediaItem*>(&not_an_object)), nullptr);
  EXPECT_FALSE(api().ValidatePtr2(nullptr, &not_an_object, "MediaItem*"));
  ASSERT_EQ(model().faults().size(), 2u);
  EXPECT_EQ(model().faults()[0],
            "GetMediaItemInfo_Value was given a MediaItem* that no longer exists (deleted or undone)");
  EXPECT_EQ(model().faults()[1], "GetActiveTake was given a pointer that is not a MediaItem*");
  model().clear_faults();

  // REAPER documents no tolerance of null objects: every one is recorded.
  EXPECT_EQ(api().GetActiveTake(nullptr), nullptr);
  api().PCM_Source_Destroy(nullptr);
  api().SetOnlyTrackSelected(nullptr);
  EXPECT_FALSE(api().ValidatePtr2(nullptr, nullptr, "MediaItem*")) << "asking is what ValidatePtr2 is for";
  EXPECT_EQ(api().CountTracks(nullptr), 1) << "a null project is the current one";
  EXPECT_EQ(model().faults(), (std::vector<std::string>{"GetActiveTake was given a null MediaItem*",
                                                         "PCM_Source_Destroy was given a null PCM_source*",
                                                         "SetOnlyTrackSelected was given a null MediaTrack*"}));
  model().clear_faults();
}

TEST_F(Undo, SectionsAndMidiTakesCarryTheirData) {
  start();
  const std::string file = wav(L"a.wav", 4.0);
  PCM_source* root = api().PCM_Source_CreateFromFile(file.c_str());
  PCM_source* section = model().make_section(root, 1.0, 2.0, false);
  PCM_source* reversed = model().make_section(section, 0.0, 2.0, true);
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  set_source(take, reversed);
  EXPECT_EQ(api().GetMediaSourceParent(reversed), section);
  EXPECT_EQ(api().GetMediaSourceParent(section), root);
  EXPECT_EQ(api().GetMediaSourceParent(root), nullptr);
  double offset = -1, length = -1;
  bool rev = false;
  EXPECT_TRUE(api().PCM_Source_GetSectionInfo(reversed, &offset, &length, &rev));
  EXPECT_EQ(std::tie(offset, length, rev), std::make_tuple(0.0, 2.0, true));
  EXPECT_TRUE(api().PCM_Source_GetSectionInfo(section, &offset, &length, &rev));
  EXPECT_EQ(std::tie(offset, length, rev), std::make_tuple(1.0, 2.0, false));
  EXPECT_FALSE(api().PCM_Source_GetSectionInfo(root, &offset, &length, &rev));
  std::string name(4096, 'x');
  api().GetMediaSourceFileName(reversed, name.data(), 4096);
  EXPECT_STREQ(name.c_str(), "") << "a wrapper names no file: walk to the root";
  EXPECT_TRUE(api().ValidatePtr2(nullptr, root, "PCM_source*"));
  EXPECT_EQ(model().live_sources(), 1);
  EXPECT_FALSE(api().TakeIsMIDI(take));

  MediaItem_Take* midi = api().AddTakeToMediaItem(item);
  set_source(midi, model().make_midi_source(8.0));
  EXPECT_TRUE(api().TakeIsMIDI(midi));
  bool qn = false;
  EXPECT_EQ(api().GetMediaSourceLength(api().GetMediaItemTake_Source(midi), &qn), 8.0);
  EXPECT_TRUE(qn);
  api().GetMediaSourceFileName(api().GetMediaItemTake_Source(midi), name.data(), 4096);
  EXPECT_STREQ(name.c_str(), "");
}

TEST_F(Undo, TakeFxFlagsAreReadAndRestored) {
  start();
  MediaItem* item = api().AddMediaItemToTrack(add_track());
  MediaItem_Take* take = api().AddTakeToMediaItem(item);
  api().Undo_BeginBlock2(nullptr);
  model().add_take_fx(take, {"ReaEQ", true, false});
  model().add_take_fx(take, {"ReaPitch", false, true});
  api().Undo_EndBlock2(nullptr, "fx", -1);
  model().add_take_fx(take, {"later", true, true});
  EXPECT_EQ(api().TakeFX_GetCount(take), 3);
  api().Undo_DoUndo2(nullptr);
  api().Undo_DoRedo2(nullptr);
  MediaItem_Take* restored = api().GetActiveTake(api().GetMediaItem(nullptr, 0));
  ASSERT_EQ(api().TakeFX_GetCount(restored), 2);
  EXPECT_TRUE(api().TakeFX_GetEnabled(restored, 0));
  EXPECT_FALSE(api().TakeFX_GetOffline(restored, 0));
  EXPECT_FALSE(api().TakeFX_GetEnabled(restored, 1));
  EXPECT_TRUE(api().TakeFX_GetOffline(restored, 1));
  EXPECT_FALSE(api().TakeFX_GetEnabled(restored, 2));
  EXPECT_FALSE(api().TakeFX_GetOffline(restored, 0x2000000));
}

}  // namespace
}  // namespace tavrel::testing
