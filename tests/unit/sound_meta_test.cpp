// Reading what the library knows of a sound ("meta", "color", "markers"), the options that use
// it, and "refresh"'s request.
#include "protocol/sound_meta.h"

#include <gtest/gtest.h>

#include "protocol/json_reader.h"
#include "protocol/refresh_request.h"
#include "protocol/request_reader.h"
#include "protocol/send_model.h"

namespace tavrel::place {

void PrintTo(const SendItem& i, std::ostream* os);

namespace {

using nlohmann::json;

json parsed(const std::string& text) { return protocol::read_json(text).value(); }

struct Case {
  const char* name;
  std::string members;  // after the path
  std::optional<SoundMeta> meta;
  std::vector<std::string> warnings;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadSoundMeta : public testing::TestWithParam<Case> {};

// The value tree and the items read while scanning agree on everything.
TEST_P(ReadSoundMeta, KeepsWhatCanBeUsedAndNamesTheRest) {
  const std::string text = R"({"path":"C:\\a.wav")" + GetParam().members + "}";
  const auto tree = read_item(parsed(text));
  ASSERT_TRUE(tree.has_value()) << text;
  EXPECT_EQ(tree->meta() != nullptr ? std::optional(*tree->meta()) : std::nullopt, GetParam().meta);
  EXPECT_EQ(tree->warnings, GetParam().warnings);
  auto request = protocol::read_request(R"({"v":1,"op":"send","payload":{"items":[)" + text + "]}}");
  ASSERT_TRUE(request.has_value() && request->send_items.has_value()) << "read apart while scanning";
  ASSERT_EQ(request->send_items->items.size(), 1u);
  EXPECT_EQ(request->send_items->items[0], *tree);
}

SoundMeta with_fields(MetaFields fields) { return {std::move(fields), std::nullopt, {}}; }

INSTANTIATE_TEST_SUITE_P(
    Table, ReadSoundMeta,
    testing::Values(
        Case{"None", "", std::nullopt, {}},
        Case{"Nulls", R"(,"meta":null,"color":null,"markers":null)", std::nullopt, {}},
        Case{"Fields",
             R"(,"meta":{"category":"DOORS","fx_name":"Door \"Slam\"","catid":"DOORWood","bpm":120,"gain":-1.5,)"
             R"("big":18446744073709551615,"loop":false,"none":null,"Ω":"\u00e9"})",
             with_fields({{"big", "18446744073709551615"},
                          {"bpm", "120"},
                          {"catid", "DOORWood"},
                          {"category", "DOORS"},
                          {"fx_name", "Door \"Slam\""},
                          {"gain", "-1.5"},
                          {"loop", "false"},
                          {"Ω", "é"}}),
             {}},
        Case{"EmptyMetaIsMeta", R"(,"meta":{})", with_fields({}), {}},
        Case{"DuplicateKeyLastCounts", R"(,"meta":{"a":"1","a":"2"})", with_fields({{"a", "2"}}), {}},
        Case{"UnusableFields", R"(,"meta":{"keywords":["door"],"o":{},"nul":"a\u0000b","x":1e400,"ok":"y"})",
             with_fields({{"ok", "y"}}),
             {"meta.keywords must be a string, a number or a boolean", "meta.nul must not contain a NUL character",
              "meta.o must be a string, a number or a boolean", "meta.x must be a string, a number or a boolean"}},
        Case{"MetaNotAnObject", R"(,"meta":"DOORS")", SoundMeta{}, {"meta must be an object"}},
        Case{"Colour", R"(,"color":"#1a2B3c")", SoundMeta{std::nullopt, Rgb{0x1A, 0x2B, 0x3C}, {}}, {}},
        Case{"ColourMalformed", R"(,"color":"1a2b3c")", SoundMeta{}, {R"(color must be a string "#RRGGBB")"}},
        Case{"ColourNotHex", R"(,"color":"#12345g")", SoundMeta{}, {R"(color must be a string "#RRGGBB")"}},
        Case{"ColourNumber", R"(,"color":16711680)", SoundMeta{}, {R"(color must be a string "#RRGGBB")"}},
        Case{"Markers",
             R"(,"markers":[{"at_s":1.5,"name":"Impact"},{"at_s":0},{"at_s":2,"name":null},{"name":"x"},)"
             R"({"at_s":-1,"name":"y"},{"at_s":3,"name":5},7,{"at_s":1e400}])",
             SoundMeta{std::nullopt, std::nullopt, {{1.5, "Impact"}, {0, ""}, {2, ""}}},
             {R"(markers[3] must be an object with a finite "at_s" >= 0 and a string "name")",
              R"(markers[4] must be an object with a finite "at_s" >= 0 and a string "name")",
              R"(markers[5] must be an object with a finite "at_s" >= 0 and a string "name")",
              R"(markers[6] must be an object with a finite "at_s" >= 0 and a string "name")",
              R"(markers[7] must be an object with a finite "at_s" >= 0 and a string "name")"}},
        Case{"MarkersNotAnArray", R"(,"markers":{"at_s":1})", SoundMeta{},
             {R"(markers must be an array of objects with "at_s" and "name")"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSoundMeta, AtMostAThousandMarkers) {
  json markers = json::array();
  for (int i = 0; i < 1002; ++i) markers.push_back({{"at_s", i}, {"name", "m"}});
  std::vector<std::string> warnings;
  const auto meta = read_sound_meta(nullptr, nullptr, &markers, warnings);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->markers.size(), kMaxMarkers);
  EXPECT_EQ(meta->markers.back().at_s, 999);
  EXPECT_EQ(warnings, std::vector<std::string>{"markers after the first 1000"});
}

TEST(ReadSendPayload, LibraryWarningsNameTheItem) {
  const auto got = read_send_payload(parsed(R"({"items":[{"path":"C:\\x\\door.wav","color":"red"}],
      "options":{"color_by":"mood","position":"timecode","name_template":"a\u0000b","notes_template":5}})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->warnings, (std::vector<std::string>{
                               R"(items[0] (door.wav): color must be a string "#RRGGBB"; ignored)",
                               "options.name_template must not contain a NUL character; ignored",
                               "unknown color_by \"mood\"; ignored",
                               "unknown position \"timecode\"; ignored",
                           }));
  EXPECT_EQ(got->options.library, LibraryOptions{});
}

TEST(ReadLibraryOptions, ReadsEachOnItsOwn) {
  std::vector<std::string> warnings;
  LibraryOptions got = read_library_options(parsed(R"({"name_template":"$fx_name $n","notes_template":"",)"
                                                   R"("track_name_template":"$category","color_by":"catid",)"
                                                   R"("position":"bwf"})"),
                                            &warnings);
  EXPECT_EQ(got.name_template, "$fx_name $n");
  EXPECT_EQ(got.notes_template, std::nullopt) << "an empty template is none";
  EXPECT_EQ(got.track_name_template, "$category");
  EXPECT_EQ(got.color_by, "catid");
  EXPECT_TRUE(got.at_time_reference);
  EXPECT_TRUE(warnings.empty());

  got = read_library_options(parsed(R"({"name_template":7,"color_by":["category"],"position":true,)"
                                    R"("color_by_x":"library"})"),
                             &warnings);
  EXPECT_EQ(got, LibraryOptions{}) << "other types are ignored silently, as other malformed options";
  EXPECT_TRUE(warnings.empty());
  for (const char* by : {"category", "catid", "library"}) {
    EXPECT_EQ(read_library_options(json{{"color_by", by}}, nullptr).color_by, by);
  }
  EXPECT_EQ(read_library_options(json{{"color_by", "Category"}}, nullptr).color_by, std::nullopt);
}

TEST(ReadLibraryOptions, RegionsIsAnObjectOrTrue) {
  const struct {
    const char* options;
    std::optional<RegionOptions> regions;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({})", std::nullopt, {}},
      {R"({"regions":null})", std::nullopt, {}},
      {R"({"regions":false})", std::nullopt, {}},
      {R"({"regions":true})", RegionOptions{}, {}},
      {R"({"regions":{}})", RegionOptions{}, {}},
      {R"({"regions":{"name_template":"$fx_name","render_matrix":true}})", RegionOptions{"$fx_name", true}, {}},
      {R"({"regions":{"name_template":"","render_matrix":false}})", RegionOptions{}, {}},
      {R"({"regions":{"name_template":7,"render_matrix":null}})", RegionOptions{}, {}},
      {R"({"regions":{"name_template":"a\u0000b"}})", RegionOptions{},
       {"options.regions.name_template must not contain a NUL character; ignored"}},
      {R"({"regions":{"render_matrix":"yes"}})", RegionOptions{},
       {"options.regions.render_matrix must be true or false; ignored"}},
      {R"({"regions":5})", std::nullopt, {"options.regions must be an object; ignored"}},
      {R"({"regions":["x"]})", std::nullopt, {"options.regions must be an object; ignored"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(read_library_options(parsed(c.options), &warnings).regions, c.regions) << c.options;
    EXPECT_EQ(warnings, c.warnings) << c.options;
  }
}

TEST(ReadRefresh, NeedsIdsAndMetaObjects) {
  const auto got = protocol::read_refresh(parsed(R"({"v":1,"op":"refresh","items":[
      {"id":"snd-1","meta":{"category":"DOORS","n":2,"k":[1]}},
      {"id":"snd-2","meta":{}},
      {"id":"snd-1","meta":{"category":"later"}}]})"));
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->items.size(), 2u) << "an id's first entry counts";
  EXPECT_EQ(got->items[0], (protocol::RefreshSound{"snd-1", {{"category", "DOORS"}, {"n", "2"}}}));
  EXPECT_EQ(got->items[1], (protocol::RefreshSound{"snd-2", {}}));

  const auto in_payload = protocol::read_refresh(parsed(R"({"payload":{"items":[{"id":"a","meta":{}}]}})"));
  ASSERT_TRUE(in_payload.has_value());
  EXPECT_EQ(in_payload->items.size(), 1u);
  EXPECT_TRUE(protocol::read_refresh(parsed(R"({"items":[]})")).has_value());

  for (const char* bad : {R"({})", R"({"items":{}})", R"({"items":[5]})", R"({"items":[{"id":"","meta":{}}]})",
                          R"({"items":[{"id":"a"}]})", R"({"items":[{"id":"a","meta":"x"}]})",
                          R"({"items":[{"id":3,"meta":{}}]})", R"({"payload":{"items":3}})"}) {
    const auto refused = protocol::read_refresh(parsed(bad));
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), protocol::kRefreshItems);
  }
}

}  // namespace
}  // namespace tavrel::place
