// The stand-in's side of the library's data: the bext and iXML chunks of real WAV files as
// GetMediaFileMetadata reads them, take markers, colours, track names and the project's time
// offset, kept through undo and the project file.
#include <fstream>
#include <sstream>

#include "sim_fixture.h"
#include "wav_chunks.h"

namespace tavrel::testing {
namespace {

using Library = SimTest;

std::string file_bytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

const char* kIxml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- recorder -->\n<BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
    "<PROJECT>Film &amp; Co</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><NOTE/>"
    "<BEXT><BWF_TIME_REFERENCE_LOW>172800000</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0"
    "</BWF_TIME_REFERENCE_HIGH></BEXT><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST></BWFXML>";

// The bext chunk as EBU Tech 3285 lays it out: the time reference in two 32-bit words, low
// first, at byte 338 of the body, the version after them.
TEST(WavChunks, BextAndIxmlAreWrittenWhereRecordersPutThem) {
  TempDir dir;
  const std::wstring path = dir / L"field.wav";
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(path), 0.5, 48000).has_value());
  wav::Bext bext;
  bext.description = "sSCENE=12A";
  bext.originator = "Recorder";
  bext.origination_date = "2024-05-01";
  bext.origination_time = "14:03:07";
  bext.time_reference = (std::uint64_t{3} << 32) | 0x89ABCDEFu;
  bext.coding_history = "A=PCM,F=48000\r\n";
  ASSERT_TRUE(wav::add_chunks(std::filesystem::path(path), {{"bext", wav::bext_body(bext)}, {"iXML", kIxml}}));

  const std::string bytes = file_bytes(path);
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8) << "the RIFF size covers the new chunks";
  const std::size_t at = bytes.find("bext");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, bytes.find("data")) << "before the samples";
  const std::size_t body = at + 8;
  EXPECT_EQ(u32_at(bytes, at + 4), 602 + bext.coding_history.size());
  EXPECT_EQ(bytes.substr(body, 10), "sSCENE=12A");
  EXPECT_EQ(u32_at(bytes, body + 338), 0x89ABCDEFu);
  EXPECT_EQ(u32_at(bytes, body + 342), 3u);
  EXPECT_EQ(bytes[body + 346], 1) << "version";

  const auto info = wav::read_wav_info(std::filesystem::path(path));
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->frames, 24000u) << "the samples are still found";
  const auto meta = wav::read_metadata(std::filesystem::path(path));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->bext, bext);
  EXPECT_EQ(meta->ixml, kIxml);
  EXPECT_EQ(wav::ixml_text(kIxml, {"PROJECT"}), "Film & Co");
  EXPECT_EQ(wav::ixml_text(kIxml, {"BEXT", "BWF_TIME_REFERENCE_LOW"}), "172800000");
  EXPECT_EQ(wav::ixml_text(kIxml, {"NOTE"}), "");
  EXPECT_EQ(wav::ixml_text(kIxml, {"BEXT"}), std::nullopt) << "it holds elements";
  EXPECT_EQ(wav::ixml_text(kIxml, {"TAPE"}), std::nullopt);
}

TEST_F(Library, MetadataIsReadFromTheFileAsREAPERNamesIt) {
  start();
  const std::string field = wav(L"field.wav", 1.0, 48000);
  wav::Bext bext;
  bext.description = "Boom";
  bext.time_reference = 5'000'000'000ull;  // beyond 32 bits: the high word counts
  ASSERT_TRUE(wav::add_chunks(std::filesystem::path(widen(field)), {{"bext", wav::bext_body(bext)}, {"iXML", kIxml}}));
  const std::string plain = wav(L"plain.wav", 1.0, 44100);

  PCM_source* source = api().PCM_Source_CreateFromFile(field.c_str());
  char buf[256];
  const auto read = [&](PCM_source* s, const char* id) -> std::optional<std::string> {
    std::fill(std::begin(buf), std::end(buf), 'x');
    buf[255] = '\0';
    if (api().GetMediaFileMetadata(s, id, buf, sizeof buf) != 1) return std::nullopt;
    return std::string(buf);
  };
  EXPECT_EQ(read(source, "BWF:TimeReference"), "5000000000");
  EXPECT_EQ(read(source, "BWF:Description"), "Boom");
  EXPECT_EQ(read(source, "IXML:SCENE"), "12A");
  EXPECT_EQ(read(source, "IXML:BEXT:BWF_TIME_REFERENCE_LOW"), "172800000");
  EXPECT_EQ(read(source, "IXML:TRACK_LIST:TRACK:NAME"), "Boom");
  EXPECT_EQ(read(source, "IXML:TAPE"), std::nullopt);
  EXPECT_EQ(buf[0], 'x') << "an identifier the file lacks leaves the buffer";
  const auto list = read(source, "");
  ASSERT_TRUE(list.has_value());
  EXPECT_NE(list->find("BWF:TimeReference\n"), std::string::npos) << *list;
  EXPECT_NE(list->find("IXML:SCENE"), std::string::npos) << *list;
  EXPECT_EQ(api().GetMediaSourceSampleRate(source), 48000);

  PCM_source* other = api().PCM_Source_CreateFromFile(plain.c_str());
  EXPECT_EQ(read(other, "BWF:TimeReference"), std::nullopt) << "a file without a bext chunk";
  EXPECT_EQ(api().GetMediaSourceSampleRate(other), 44100);
  // A section wraps the file: only the file's own source answers for it.
  PCM_source* section = model().make_section(other, 0.25, 0.5, false);
  EXPECT_EQ(read(section, "BWF:TimeReference"), std::nullopt);
  EXPECT_EQ(api().GetMediaSourceSampleRate(section), 44100);
  api().PCM_Source_Destroy(source);
  api().PCM_Source_Destroy(section);
}

TEST_F(Library, TakeMarkersStayInPositionOrderAndComeBackWithUndo) {
  start();
  api().Undo_BeginBlock2(nullptr);
  MediaItem* item = item_with(add_track(), wav(L"a.wav", 4.0), 0);
  api().Undo_EndBlock2(nullptr, "insert", -1);
  MediaItem_Take* take = api().GetActiveTake(item);
  double at = 2.5, early = 0.5, same = 2.5;
  int red = 0x0000FF | 0x1000000;
  api().Undo_BeginBlock2(nullptr);
  EXPECT_EQ(api().SetTakeMarker(take, -1, "late", &at, nullptr), 0);
  EXPECT_EQ(api().SetTakeMarker(take, -1, "early", &early, &red), 0);
  EXPECT_EQ(api().SetTakeMarker(take, -1, "same", &same, nullptr), 2) << "after the marker already there";
  EXPECT_EQ(api().SetTakeMarker(take, 0, "first", nullptr, nullptr), 0) << "a name only, in place";
  EXPECT_EQ(api().SetTakeMarker(take, 7, "none", &at, nullptr), -1);
  api().Undo_EndBlock2(nullptr, "markers", -1);
  const auto markers = [&] { return model().state().tracks[0].items[0].takes[0].props.markers; };
  const std::vector<reaper_sim::TakeMarker> expected = {{0.5, "first", red}, {2.5, "late", 0}, {2.5, "same", 0}};
  EXPECT_EQ(markers(), expected);
  api().Undo_DoUndo2(nullptr);
  EXPECT_TRUE(markers().empty());
  api().Undo_DoRedo2(nullptr);
  EXPECT_EQ(markers(), expected);
}

TEST_F(Library, ColoursNamesAndTheTimeOffsetAreKeptAndSaved) {
  start();
  EXPECT_EQ(api().ColorToNative(0x12, 0x34, 0x56), 0x563412) << "Windows' RGB(): red in the low byte";
  api().Undo_BeginBlock2(nullptr);
  MediaTrack* track = add_track();
  MediaItem* item = item_with(track, wav(L"a.wav", 1.0), 0);
  api().Undo_EndBlock2(nullptr, "insert", -1);
  const int color = api().ColorToNative(0xE6, 0x19, 0x4B) | 0x1000000;
  api().Undo_BeginBlock2(nullptr);
  EXPECT_TRUE(api().SetMediaItemInfo_Value(item, "I_CUSTOMCOLOR", color));
  EXPECT_TRUE(api().SetMediaTrackInfo_Value(track, "I_CUSTOMCOLOR", color));
  std::string name = "Doors";
  EXPECT_TRUE(api().GetSetMediaTrackInfo_String(track, "P_NAME", name.data(), true));
  std::string ext = "v";
  EXPECT_TRUE(api().GetSetMediaTrackInfo_String(track, "P_EXT:k", ext.data(), true));
  api().Undo_EndBlock2(nullptr, "colours", -1);
  EXPECT_EQ(api().GetMediaItemInfo_Value(item, "I_CUSTOMCOLOR"), color);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(track, "I_CUSTOMCOLOR"), color);
  std::string got(64, '\0');
  EXPECT_TRUE(api().GetSetMediaTrackInfo_String(track, "P_NAME", got.data(), false));
  EXPECT_STREQ(got.c_str(), "Doors");
  api().Undo_DoUndo2(nullptr);
  EXPECT_EQ(api().GetMediaTrackInfo_Value(track, "I_CUSTOMCOLOR"), 0);
  EXPECT_EQ(model().state().tracks[0].name, "");
  api().Undo_DoRedo2(nullptr);
  item = api().GetMediaItem(nullptr, 0);  // the undo made the item anew

  model().set_time_offset(nullptr, 3600.01, 25);
  EXPECT_EQ(api().GetProjectTimeOffset(nullptr, false), 3600.01);
  EXPECT_EQ(api().GetProjectTimeOffset(nullptr, true), 3600.0) << "rounded to a frame of 1/25 s";

  double at = 0.25;
  api().SetTakeMarker(api().GetActiveTake(item), -1, "cue", &at, nullptr);
  const std::string file = narrow(dir_ / L"saved.json");
  write_file(widen(file), model().project_file_text());
  model().add_project();
  api().Main_openProject(file.c_str());
  const reaper_sim::ProjectState loaded = model().state();
  EXPECT_EQ(loaded.time_offset, 3600.01);
  EXPECT_EQ(loaded.frame_rate, 25);
  ASSERT_EQ(loaded.tracks.size(), 1u);
  EXPECT_EQ(loaded.tracks[0].name, "Doors");
  EXPECT_EQ(loaded.tracks[0].color, color);
  EXPECT_EQ(loaded.tracks[0].ext, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(loaded.tracks[0].items[0].props.color, color);
  EXPECT_EQ(loaded.tracks[0].items[0].takes[0].props.markers, (std::vector<reaper_sim::TakeMarker>{{0.25, "cue", 0}}));
}

}  // namespace
}  // namespace tavrel::testing
