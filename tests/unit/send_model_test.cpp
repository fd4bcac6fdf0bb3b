#include "protocol/send_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <variant>

#include "protocol/json_reader.h"
#include "protocol/request_reader.h"
#include "protocol/warnings.h"

namespace tavrel::place {

void PrintTo(const Segment& s, std::ostream* os) { *os << s.start << ".." << s.end; }
void PrintTo(const ItemFailure& f, std::ostream* os) {
  *os << "failure{" << testing::PrintToString(f.path) << ", " << f.reason << "}";
}
void PrintTo(const SendItem& i, std::ostream* os) {
  *os << "item{path=" << testing::PrintToString(i.path()) << " rate=" << i.rate
      << " segments=" << testing::PrintToString(i.segments) << " start_s=" << testing::PrintToString(i.start_s)
      << " end_s=" << testing::PrintToString(i.end_s) << " name=" << testing::PrintToString(i.name())
      << " id=" << testing::PrintToString(i.id()) << " notes=" << testing::PrintToString(i.notes)
      << " fades=" << testing::PrintToString(i.fade_in_s) << "/" << testing::PrintToString(i.fade_out_s)
      << " shape=" << testing::PrintToString(i.fade_shape) << " gain_db=" << testing::PrintToString(i.gain_db)
      << " pitch=" << testing::PrintToString(i.pitch_semitones)
      << " preserve_pitch=" << testing::PrintToString(i.preserve_pitch);
  if (const SoundMeta* meta = i.meta()) {
    *os << " meta=" << testing::PrintToString(meta->fields) << " color=" << (meta->color ? "set" : "none")
        << " markers=" << meta->markers.size();
  }
  *os << " warnings=" << testing::PrintToString(i.warnings) << "}";
}

namespace {

const std::string kPath = "C:\\Lib\\kick.wav";

// As the request reader makes it.
nlohmann::json parsed(const std::string& text) { return protocol::read_json(text).value(); }

SendItem item_at(std::string path = kPath) {
  SendItem item;
  item.set_path(path);
  return item;
}

template <class F>
SendItem item_with(F change) {
  SendItem item = item_at();
  change(item);
  return item;
}

// ---- read_item ----

struct ItemCase {
  const char* name;
  std::string json;
  std::variant<SendItem, ItemFailure> expected;
};
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class ReadItem : public testing::TestWithParam<ItemCase> {};

TEST_P(ReadItem, ReadsOrNamesTheFirstFailure) {
  const auto got = read_item(parsed(GetParam().json));
  if (const auto* item = std::get_if<SendItem>(&GetParam().expected)) {
    ASSERT_TRUE(got.has_value()) << testing::PrintToString(got.error());
    EXPECT_EQ(*got, *item);
  } else {
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(*got);
    EXPECT_EQ(got.error(), std::get<ItemFailure>(GetParam().expected));
  }
}

ItemFailure failed(std::string path, std::string reason) { return {std::move(path), std::move(reason)}; }
const auto kUnreadable = failed("", "unreadable item");
const auto kNoPath = failed("", "no file path");
const auto kBadSpeed = failed(kPath, "invalid speed");
const auto kBadSegments = failed(kPath, "invalid segments");
const auto kBadId = failed(kPath, "invalid id (control character)");
#define KICK R"("path":"C:\\Lib\\kick.wav")"

INSTANTIATE_TEST_SUITE_P(
    Table, ReadItem,
    testing::Values(
        ItemCase{"Number", "5", kUnreadable}, ItemCase{"Text", R"("C:\\a.wav")", kUnreadable},
        ItemCase{"Null", "null", kUnreadable}, ItemCase{"Array", "[]", kUnreadable}, ItemCase{"NoPath", "{}", kNoPath},
        ItemCase{"EmptyPath", R"({"path":""})", kNoPath}, ItemCase{"PathNumber", R"({"path":7,"rate":0})", kNoPath},
        ItemCase{"PathWithNul", R"({"path":"C:\\a\u0000.wav","rate":0})",
                 failed(std::string("C:\\a\0.wav", 9), "invalid file path")},
        ItemCase{"Minimal", "{" KICK "}", item_at()}, ItemCase{"BlankPathIsAPath", R"({"path":" "})", item_at(" ")},
        ItemCase{"RateZero", "{" KICK R"(,"rate":0})", kBadSpeed},
        ItemCase{"RateNegative", "{" KICK R"(,"rate":-0.5})", kBadSpeed},
        // Underflows to 0 when parsed.
        ItemCase{"RateUnderflow", "{" KICK R"(,"rate":1e-400})", kBadSpeed},
        ItemCase{"RateNearZero", "{" KICK R"(,"rate":1e-310})", kBadSpeed},
        ItemCase{"RateTooSlowToPlay", "{" KICK R"(,"rate":9.9e-7})", kBadSpeed},
        ItemCase{"RateSlowest", "{" KICK R"(,"rate":1e-6})", item_with([](auto& i) { i.rate = 1e-6; })},
        ItemCase{"RateText", "{" KICK R"(,"rate":"2"})", item_at()},
        ItemCase{"RateNull", "{" KICK R"(,"rate":null})", item_at()},
        ItemCase{"RateInteger", "{" KICK R"(,"rate":2})", item_with([](auto& i) { i.rate = 2; })},
        ItemCase{"RateFraction", "{" KICK R"(,"rate":0.5})", item_with([](auto& i) { i.rate = 0.5; })},
        // Too large to be finite, of either sign: no usable speed, so the sound's own.
        ItemCase{"RateTooLargeToBeFinite", "{" KICK R"(,"rate":1e400})", item_at()},
        ItemCase{"RateTooLargeNegative", "{" KICK R"(,"rate":-1e400})", item_at()},
        ItemCase{"PartTooLargeToBeFinite", "{" KICK R"(,"start_s":-1e400,"end_s":1e400})", item_at()},
        ItemCase{"SegmentTooLargeToBeFiniteSkipped",
                 "{" KICK R"(,"segments":[{"start_s":0,"end_s":1e400},{"start_s":1,"end_s":2}]})",
                 item_with([](auto& i) {
                   i.segments = std::vector<Segment>{{1, 2}};
                 })},
        ItemCase{"SpeedBeforeSegments", "{" KICK R"(,"rate":0,"segments":[]})", kBadSpeed},
        ItemCase{"SegmentsNull", "{" KICK R"(,"segments":null})", item_at()},
        ItemCase{"SegmentsEmpty", "{" KICK R"(,"segments":[]})", kBadSegments},
        ItemCase{"SegmentsObject", "{" KICK R"(,"segments":{"start_s":0,"end_s":1}})", kBadSegments},
        ItemCase{"SegmentsText", "{" KICK R"(,"segments":"0-1"})", kBadSegments},
        ItemCase{"SegmentBackwards", "{" KICK R"(,"segments":[{"start_s":2,"end_s":1}]})", kBadSegments},
        ItemCase{"SegmentEmpty", "{" KICK R"(,"segments":[{"start_s":1,"end_s":1}]})", kBadSegments},
        ItemCase{"SegmentNegative", "{" KICK R"(,"segments":[{"start_s":-1,"end_s":1}]})", kBadSegments},
        ItemCase{"SegmentTextNumbers", "{" KICK R"(,"segments":[{"start_s":"0","end_s":1}]})", kBadSegments},
        ItemCase{"SegmentsSortedAndTouchingMerged",
                 "{" KICK R"(,"segments":[{"start_s":3,"end_s":4},{"start_s":0,"end_s":1},{"start_s":1,"end_s":2}]})",
                 item_with([](auto& i) {
                   i.segments = std::vector<Segment>{{0, 2}, {3, 4}};
                 })},
        ItemCase{"SegmentInsideAnotherKeepsTheLargerEnd",
                 "{" KICK R"(,"segments":[{"start_s":0,"end_s":5},{"start_s":1,"end_s":2},{"start_s":4.5,"end_s":6}]})",
                 item_with([](auto& i) {
                   i.segments = std::vector<Segment>{{0, 6}};
                 })},
        ItemCase{"UnusableSegmentsSkipped",
                 "{" KICK R"(,"segments":[{"start_s":0,"end_s":1},7,{"start_s":3},null,{"start_s":5,"end_s":4}]})",
                 item_with([](auto& i) {
                   i.segments = std::vector<Segment>{{0, 1}};
                 })},
        ItemCase{"SegmentZeroStart", "{" KICK R"(,"segments":[{"start_s":0,"end_s":0.25,"gain":3}]})",
                 item_with([](auto& i) {
                   i.segments = std::vector<Segment>{{0, 0.25}};
                 })},
        ItemCase{"PartAnySign", "{" KICK R"(,"start_s":-5,"end_s":4.5})", item_with([](auto& i) {
                   i.start_s = -5;
                   i.end_s = 4.5;
                 })},
        ItemCase{"PartNotNumbers", "{" KICK R"(,"start_s":"1","end_s":null})", item_at()},
        ItemCase{"NameAndIdUntrimmed", "{" KICK R"(,"name":"  Kick 01 ","id":" 42"})",
                 item_with([](auto& i) { i.set_texts(kPath, "  Kick 01 ", " 42"); })},
        ItemCase{"NameAndIdNotText", "{" KICK R"(,"name":5,"id":42})", item_at()},
        // An id goes into REAPER's line-based project file as it is.
        ItemCase{"IdWithLineBreak", "{" KICK R"(,"id":"snd\n1"})", kBadId},
        ItemCase{"IdWithNul", "{" KICK R"(,"id":"snd\u00001"})", kBadId},
        ItemCase{"IdWithC1Control", "{" KICK R"(,"id":"snd\u00851"})", kBadId},
        ItemCase{"IdWithDelete", "{" KICK R"(,"id":"snd\u007f"})", kBadId},
        ItemCase{"IdWithOtherUnicode", "{" KICK R"(,"id":"snd\u00a0\u20281é"})",
                 item_with([](auto& i) { i.set_id("snd\u00a0\u20281\u00e9"); })},
        ItemCase{"UnknownMembersIgnored", "{" KICK R"(,"future":{"x":1},"rate":1.5})",
                 item_with([](auto& i) { i.rate = 1.5; })}),
    [](const auto& info) { return std::string(info.param.name); });

// Infinities as the parser makes them of numbers too large, and a NaN as only code can make it.
TEST(ReadItem, NonFiniteNumbersCountAsAbsent) {
  const double inf = std::numeric_limits<double>::infinity();
  nlohmann::json value = {{"path", kPath},
                          {"rate", inf},
                          {"start_s", -inf},
                          {"end_s", std::numeric_limits<double>::quiet_NaN()},
                          {"segments", {{{"start_s", 0}, {"end_s", inf}}, {{"start_s", 1}, {"end_s", 2}}}}};
  const auto got = read_item(value);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, item_with([](auto& i) { i.segments = std::vector<Segment>{{1, 2}}; }));
}

// ---- read_options ----

struct OptionsCase {
  const char* name;
  std::string json;
  SendOptions expected;
};
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

template <class F>
SendOptions options_with(F change) {
  SendOptions options;
  change(options);
  return options;
}

class ReadOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReadOptions, ReadsEachMemberOnItsOwn) {
  const nlohmann::json value = parsed(GetParam().json);
  const SendOptions got = read_options(&value);
  const SendOptions& want = GetParam().expected;
  EXPECT_EQ(got.stack_vertical, want.stack_vertical);
  EXPECT_EQ(got.advance_cursor, want.advance_cursor);
  EXPECT_EQ(got.gap_s, want.gap_s);
  EXPECT_EQ(got.segments_gap_s, want.segments_gap_s);
  EXPECT_EQ(got.segments_interval_s, want.segments_interval_s);
  EXPECT_EQ(got.copy_dir, want.copy_dir);
  EXPECT_EQ(got.segments_layout, want.segments_layout);
  EXPECT_EQ(got.forbidden_dirs, want.forbidden_dirs);
  ASSERT_EQ(got.replace_drop.has_value(), want.replace_drop.has_value());
  if (want.replace_drop) {
    EXPECT_EQ(got.replace_drop->arm, want.replace_drop->arm);
    EXPECT_EQ(got.replace_drop->files, want.replace_drop->files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOptions,
    testing::Values(
        OptionsCase{"Null", "null", {}}, OptionsCase{"Number", "7", {}}, OptionsCase{"Array", "[{}]", {}},
        OptionsCase{"Empty", "{}", {}},
        OptionsCase{"StackVertical", R"({"stack":"vertical"})", options_with([](auto& o) { o.stack_vertical = true; })},
        OptionsCase{"StackCapital", R"({"stack":"Vertical"})", {}},
        OptionsCase{"StackPadded", R"({"stack":"vertical "})", {}}, OptionsCase{"StackTrue", R"({"stack":true})", {}},
        OptionsCase{"AdvanceFalse", R"({"advance_cursor":false})",
                    options_with([](auto& o) { o.advance_cursor = false; })},
        OptionsCase{"AdvanceNotBoolean", R"({"advance_cursor":"false"})", {}},
        OptionsCase{"AdvanceZero", R"({"advance_cursor":0})", {}},
        OptionsCase{"GapCapped", R"({"gap_s":5000})", options_with([](auto& o) { o.gap_s = 3600; })},
        OptionsCase{"GapNegative", R"({"gap_s":-2})", {}},
        OptionsCase{"GapFraction", R"({"gap_s":0.75})", options_with([](auto& o) { o.gap_s = 0.75; })},
        OptionsCase{"GapText", R"({"gap_s":"1"})", {}},
        OptionsCase{"TooLargeToBeFinite",
                    R"({"gap_s":1e400,"segments_gap_s":1e400,"segments_interval_s":1e400,"stack":"vertical"})",
                    options_with([](auto& o) { o.stack_vertical = true; })},
        OptionsCase{"SegmentsGapCapped", R"({"segments_gap_s":3601,"segments_layout":"close"})",
                    options_with([](auto& o) {
                      o.segments_gap_s = 3600;
                      o.segments_layout = SegmentsLayout::Close;
                    })},
        OptionsCase{"SegmentsGapNegative", R"({"segments_gap_s":-0.5})", {}},
        OptionsCase{"IntervalZero", R"({"segments_interval_s":0,"segments_layout":"interval"})",
                    options_with([](auto& o) { o.segments_layout = SegmentsLayout::Interval; })},
        OptionsCase{"IntervalNegative", R"({"segments_interval_s":-3})", {}},
        OptionsCase{"IntervalCapped", R"({"segments_interval_s":7200})",
                    options_with([](auto& o) { o.segments_interval_s = 3600; })},
        OptionsCase{"IntervalSmall", R"({"segments_interval_s":0.125})",
                    options_with([](auto& o) { o.segments_interval_s = 0.125; })},
        OptionsCase{"IntervalText", R"({"segments_interval_s":"2"})", {}},
        OptionsCase{"LayoutCapital", R"({"segments_layout":"Close"})", {}},
        OptionsCase{"LayoutNumber", R"({"segments_layout":1})", {}},
        OptionsCase{"CopyDirTrimmed", R"({"copy_dir":" \t C:\\My Sounds\\Out \u3000\n"})",
                    options_with([](auto& o) { o.copy_dir = "C:\\My Sounds\\Out"; })},
        OptionsCase{"CopyDirBlank", R"({"copy_dir":" \u00a0\u2003\t"})", {}},
        OptionsCase{"CopyDirNumber", R"({"copy_dir":5})", {}},
        OptionsCase{"ForbiddenDirs", R"({"forbidden_dirs":[" C:\\Lib ",3,"","  \u2028",null,"D:\\L"]})",
                    options_with([](auto& o) {
                      o.forbidden_dirs = {"C:\\Lib", "D:\\L"};
                    })},
        OptionsCase{"ForbiddenDirsText", R"({"forbidden_dirs":"C:\\Lib"})", {}},
        OptionsCase{"ReplaceDrop", R"({"replace_drop":{"arm":" a1 ","files":["kick (2).wav",3,"snare.wav"]}})",
                    options_with([](auto& o) {
                      o.replace_drop = ReplaceDrop{" a1 ", {"kick (2).wav", "", "snare.wav"}};
                    })},
        OptionsCase{"ReplaceDropNull", R"({"replace_drop":null})", {}},
        OptionsCase{"ReplaceDropNotObject", R"({"replace_drop":5})",
                    options_with([](auto& o) { o.replace_drop = ReplaceDrop{}; })},
        OptionsCase{"ReplaceDropBadMembers", R"({"replace_drop":{"arm":5,"files":"kick.wav"}})",
                    options_with([](auto& o) { o.replace_drop = ReplaceDrop{}; })},
        OptionsCase{"OneBadMemberLeavesTheOthers", R"({"gap_s":"x","stack":"vertical","future":1})",
                    options_with([](auto& o) { o.stack_vertical = true; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOptions, AbsentGivesTheDefaults) {
  const SendOptions got = read_options(nullptr);
  EXPECT_FALSE(got.stack_vertical);
  EXPECT_TRUE(got.advance_cursor);
  EXPECT_EQ(got.segments_interval_s, 1.0);
  EXPECT_EQ(got.segments_layout, SegmentsLayout::Natural);
  EXPECT_FALSE(got.replace_drop.has_value());
}

// ---- read_send_payload ----

TEST(ReadSendPayload, RefusesItemsThatAreNotAnArray) {
  for (const char* text : {R"({"items":{}})", R"({})", R"({"items":null})", R"({"items":"a.wav"})", "[]"}) {
    const auto got = read_send_payload(nlohmann::json::parse(text));
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), "payload.items must be an array") << text;
  }
}

// Windows would take such a folder only up to the NUL: another folder than the one checked.
TEST(ReadSendPayload, RefusesANulInTheFolders) {
  struct Case {
    const char* options;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"copy_dir":"D:\\Library\\new\u0000\\..\\..\\Other","forbidden_dirs":["D:\\Library"]})", kCopyDirNul},
      {R"({"copy_dir":" \u0000 "})", kCopyDirNul},
      {R"({"forbidden_dirs":["D:\\Library",7,"D:\\Sounds\u0000\\..\\..\\Media"]})", kForbiddenDirsNul},
  };
  for (const Case& c : cases) {
    const auto got =
        read_send_payload(parsed(std::string(R"({"items":[{"path":"C:\\a.wav"}],"options":)") + c.options + "}"));
    ASSERT_FALSE(got.has_value()) << c.options;
    EXPECT_EQ(got.error(), c.message) << c.options;
  }
  // Checked after the items.
  EXPECT_EQ(read_send_payload(parsed(R"({"items":{},"options":{"copy_dir":"\u0000"}})")).error(), kItemsNotArray);
  EXPECT_EQ(refused_folders(read_options(nullptr)), std::nullopt);
}

// No file or folder has a path longer than Windows takes, and each text naming it would carry
// it: the request is refused, naming the member. Units, not bytes: a character beyond U+FFFF
// takes two.
TEST(ReadSendPayload, RefusesPathsLongerThanWindowsTakes) {
  const std::string longest(32'767, 'a');
  const std::string longer = longest + "a";
  std::string rain_pairs;  // 16,384 characters, 32,768 units
  for (int i = 0; i < 16'384; ++i) rain_pairs += "\xF0\x9F\x8C\xA7";
  std::string three_byte;  // 32,767 characters of three bytes each: long in bytes, not in units
  for (int i = 0; i < 32'767; ++i) three_byte += "\xE9\x9B\xA8";
  const auto path_json = [](const std::string& text) { return nlohmann::json(text).dump(); };

  struct Case {
    std::string items, options;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"([{"path":"C:\\a.wav"}])", R"({"copy_dir":)" + path_json("C:\\" + longest.substr(3)) + "}", std::nullopt},
      {R"([{"path":"C:\\a.wav"}])", R"({"copy_dir":)" + path_json(three_byte) + "}", std::nullopt},
      {"[]", R"({"copy_dir":)" + path_json("  " + longer + " ") + "}",
       "options.copy_dir is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {"[]", R"({"copy_dir":)" + path_json(rain_pairs) + "}",
       "options.copy_dir is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {"[]", R"({"forbidden_dirs":["D:\\Lib",5,)" + path_json(longer) + "]}",
       "options.forbidden_dirs[1] is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {"[]", R"({"replace_drop":{"arm":"a","files":["k.wav",)" + path_json(longer) + "]}}",
       "options.replace_drop.files[1] is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {R"([5,{"path":"C:\\a.wav"},{"path":)" + path_json(longer) + R"(,"rate":0},{"path":)" + path_json(longer) + "}]",
       "{}", "items[2].path is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {R"([{"path":)" + path_json(longest) + "}]", "{}", std::nullopt},
      // The older checks first, then the folders, then the items, then the mode.
      {R"([{"path":)" + path_json(longer) + "}]", R"({"copy_dir":"\u0000","mode":"x"})", std::string(kCopyDirNul)},
      {R"([{"path":)" + path_json(longer) + "}]", R"({"forbidden_dirs":[)" + path_json(longer) + "]}",
       "options.forbidden_dirs[0] is too long for a Windows path (more than 32,767 UTF-16 units)"},
      {R"([{"path":)" + path_json(longer) + "}]", R"({"mode":"x"})",
       "items[0].path is too long for a Windows path (more than 32,767 UTF-16 units)"},
  };
  for (const Case& c : cases) {
    const std::string payload = R"({"items":)" + c.items + R"(,"options":)" + c.options + "}";
    const auto got = read_send_payload(parsed(payload));
    // The same where the connection reads the items apart.
    auto request = protocol::read_request(R"({"v":1,"op":"send","payload":)" + payload + "}");
    ASSERT_TRUE(request.has_value() && request->send_items.has_value());
    const auto apart = read_send_payload(request->tree["payload"], &*request->send_items);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << payload.substr(0, 200);
      EXPECT_EQ(got.error(), *c.error);
      ASSERT_FALSE(apart.has_value());
      EXPECT_EQ(apart.error(), *c.error);
    } else {
      EXPECT_TRUE(got.has_value() && apart.has_value()) << payload.substr(0, 200);
    }
  }
  EXPECT_EQ(read_send_payload(parsed(R"({"items":{},"options":{"copy_dir":)" + path_json(longer) + "}}")).error(),
            kItemsNotArray);
}

// One send makes at most 10,000 items, all in one job on REAPER's main thread. Every element
// counts: a sound once per segment left after merging, once without segments; any other
// element once. Nothing beyond the limit is kept.
TEST(ReadSendPayload, PlacesAtMostTenThousandPieces) {
  const auto items = [](int sounds, const std::string& element) {
    std::string text = "[";
    for (int i = 0; i < sounds; ++i) text += (i > 0 ? "," : "") + element;
    return text + "]";
  };
  const auto segments = [](int count, double step) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
      text += (i > 0 ? "," : "") + nlohmann::json{{"start_s", i * step}, {"end_s", i * step + 1}}.dump();
    }
    return text + "]";
  };
  const std::string sound = R"({"path":"C:\\a.wav"})";
  struct Case {
    const char* name;
    std::string items;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"ten thousand sounds", items(10'000, sound), std::nullopt},
      {"one more", items(10'001, sound), "too many pieces (10001); at most 10,000 in one send"},
      {"one more that is no sound", items(10'000, sound).insert(1, "0,"),
       "too many pieces (10001); at most 10,000 in one send"},
      {"a sound of 20,000 segments", R"([{"path":"C:\\a.wav","segments":)" + segments(20'000, 2) + "}]",
       "too many pieces (20000); at most 10,000 in one send"},
      {"20,000 segments that merge into one", R"([{"path":"C:\\a.wav","segments":)" + segments(20'000, 1) + "}]",
       std::nullopt},
      {"9,999 sounds and one of two segments",
       items(9'999, sound).insert(1, R"({"path":"C:\\b.wav","segments":)" + segments(2, 2) + "},"),
       "too many pieces (10001); at most 10,000 in one send"},
  };
  for (const Case& c : cases) {
    const std::string payload = R"({"items":)" + c.items + "}";
    const auto got = read_send_payload(parsed(payload));
    auto request = protocol::read_request(R"({"v":1,"op":"send","payload":)" + payload + "}");
    ASSERT_TRUE(request.has_value() && request->send_items.has_value()) << c.name;
    if (c.error) {
      EXPECT_TRUE(request->send_items->items.empty() && request->send_items->failed.empty()) << c.name;
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(got.has_value()) << c.name;
    }
    const auto apart = read_send_payload(request->tree["payload"], &*request->send_items);
    EXPECT_EQ(apart.has_value(), got.has_value()) << c.name;
  }
  // After the mode.
  EXPECT_EQ(read_send_payload(parsed(R"({"items":)" + items(10'001, sound) + R"(,"options":{"mode":"x"}})")).error(),
            "unknown mode \"x\"");
}

TEST(ReadSendPayload, EmptyItemsIsAValidSend) {
  const auto got = read_send_payload(nlohmann::json::parse(R"({"items":[]})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->items.empty());
  EXPECT_TRUE(got->failed.empty());
  EXPECT_EQ(got->ticket, "");
}

TEST(ReadSendPayload, SplitsItemsIntoGoodAndFailedInPayloadOrder) {
  const auto got = read_send_payload(nlohmann::json::parse(R"({
    "ticket": "t-17",
    "items": [5, {"path":"C:\\a.wav"}, {"path":""}, {"path":"C:\\b.wav","rate":0}, {"path":"C:\\c.wav","rate":2}],
    "options": {"stack":"vertical","gap_s":1},
    "extra": true})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ticket, "t-17");
  ASSERT_EQ(got->items.size(), 2u);
  EXPECT_EQ(got->items[0], item_at("C:\\a.wav"));
  EXPECT_EQ(got->items[1].path(), "C:\\c.wav");
  EXPECT_EQ(got->items[1].rate, 2.0);
  EXPECT_EQ(got->failed,
            (std::vector<ItemFailure>{{"", "unreadable item"}, {"", "no file path"}, {"C:\\b.wav", "invalid speed"}}));
  EXPECT_TRUE(got->options.stack_vertical);
  EXPECT_EQ(got->options.gap_s, 1.0);
}

TEST(ReadSendPayload, TicketOnlyAsText) {
  const auto got = read_send_payload(nlohmann::json::parse(R"({"items":[],"ticket":17,"options":"x"})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ticket, "");
  EXPECT_TRUE(got->options.advance_cursor);
}

// ---- what was auditioned ----

struct AuditionCase {
  const char* name;
  std::string members;  // after the path
  SendItem expected;    // warnings included
};
void PrintTo(const AuditionCase& c, std::ostream* os) { *os << c.name; }

class ReadAudition : public testing::TestWithParam<AuditionCase> {};

// Both readers (the tree and the items read while parsing) keep the same values and warnings.
TEST_P(ReadAudition, KeepsValidValuesAndNamesTheInvalidOnes) {
  const std::string text = "{" KICK + GetParam().members + "}";
  const auto tree = read_item(parsed(text));
  ASSERT_TRUE(tree.has_value()) << text;
  EXPECT_EQ(*tree, GetParam().expected);
  EXPECT_EQ(tree->warnings, GetParam().expected.warnings);
  auto request = protocol::read_request(R"({"v":1,"op":"send","payload":{"items":[)" + text + "]}}");
  ASSERT_TRUE(request.has_value());
  if (request->send_items) {  // otherwise the text was unusual enough to be read as a tree
    ASSERT_EQ(request->send_items->items.size(), 1u);
    EXPECT_EQ(request->send_items->items[0], *tree);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadAudition,
    testing::Values(
        AuditionCase{"NoneGiven", "", item_at()},
        AuditionCase{"NullsAreAbsent",
                     R"(,"notes":null,"fade_in_s":null,"fade_out_s":null,"fade_shape":null,"gain_db":null,)"
                     R"("pitch_semitones":null,"preserve_pitch":null)",
                     item_at()},
        AuditionCase{"AllValid",
                     R"(,"notes":"Door, wood\r\nclose","fade_in_s":0,"fade_out_s":0.25,"fade_shape":6,)"
                     R"("gain_db":-6.5,"pitch_semitones":-12,"preserve_pitch":true)",
                     item_with([](auto& i) {
                       i.notes = "Door, wood\r\nclose";
                       i.fade_in_s = 0;
                       i.fade_out_s = 0.25;
                       i.fade_shape = 6;
                       i.gain_db = -6.5;
                       i.pitch_semitones = -12;
                       i.preserve_pitch = true;
                     })},
        AuditionCase{"EmptyNotesAreNotes", R"(,"notes":"")", item_with([](auto& i) { i.notes = ""; })},
        AuditionCase{"ShapeWrittenAsFraction", R"(,"fade_shape":2.0)", item_with([](auto& i) { i.fade_shape = 2; })},
        AuditionCase{"Clamped", R"(,"gain_db":40,"pitch_semitones":-100)", item_with([](auto& i) {
                       i.gain_db = 24;
                       i.pitch_semitones = -48;
                     })},
        AuditionCase{"ClampedLow", R"(,"gain_db":-1e300,"pitch_semitones":48.5)", item_with([](auto& i) {
                       i.gain_db = -150;
                       i.pitch_semitones = 48;
                     })},
        AuditionCase{"EachInvalidOneIsNamed",
                     R"(,"notes":7,"fade_in_s":-0.1,"fade_out_s":"1","fade_shape":7,"gain_db":"-3",)"
                     R"("pitch_semitones":true,"preserve_pitch":1)",
                     item_with([](auto& i) {
                       i.warnings = {"notes must be a string without a NUL character",
                                     "fade_in_s must be a finite number >= 0",
                                     "fade_out_s must be a finite number >= 0",
                                     "fade_shape must be an integer from 0 to 6",
                                     "gain_db must be a finite number",
                                     "pitch_semitones must be a finite number",
                                     "preserve_pitch must be true or false"};
                     })},
        AuditionCase{"ShapeFractionAndNegative", R"(,"fade_shape":1.5,"fade_in_s":1e400)", item_with([](auto& i) {
                       i.warnings = {"fade_in_s must be a finite number >= 0",
                                     "fade_shape must be an integer from 0 to 6"};
                     })},
        AuditionCase{"NotesWithNul", R"(,"notes":"a\u0000b","fade_shape":-1,"gain_db":1e400)",
                     item_with([](auto& i) {
                       i.warnings = {"notes must be a string without a NUL character",
                                     "fade_shape must be an integer from 0 to 6", "gain_db must be a finite number"};
                     })},
        // A bad addition never fails the sound, nor does it hide the failures that do.
        AuditionCase{"OthersStillRead", R"(,"gain_db":{},"rate":2,"name":"Door")", item_with([](auto& i) {
                       i.rate = 2;
                       i.set_name("Door");
                       i.warnings = {"gain_db must be a finite number"};
                     })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSendPayload, WarningsNameTheItemByPlaceAndFile) {
  const auto got = read_send_payload(parsed(R"({"items":[
      {"path":"C:\\Lib\\a.wav","fade_in_s":-1},
      5,
      {"path":"C:\\Lib\\sub\\b.wav","preserve_pitch":"yes","gain_db":"x"}],
    "options":{"time_selection":"all"}})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->warnings, (std::vector<std::string>{
                               "items[0] (a.wav): fade_in_s must be a finite number >= 0; ignored",
                               "items[2] (b.wav): gain_db must be a finite number; ignored",
                               "items[2] (b.wav): preserve_pitch must be true or false; ignored",
                               "unknown time_selection \"all\"; ignored",
                           }));
  EXPECT_EQ(got->items.size(), 2u);
}

// Failed items still count for the place, also where the connection read the items apart.
TEST(ReadSendPayload, WarningsCountTheFailedItemsBeforeThem) {
  const std::string payload =
      R"({"items":[1,{"path":""},{"path":"C:\\a.wav","fade_in_s":-1},3,{"path":"C:\\b.wav","gain_db":"x"}]})";
  const std::vector<std::string> expected = {
      "items[2] (a.wav): fade_in_s must be a finite number >= 0; ignored",
      "items[4] (b.wav): gain_db must be a finite number; ignored",
  };
  const auto by_tree = read_send_payload(parsed(payload));
  ASSERT_TRUE(by_tree.has_value());
  EXPECT_EQ(by_tree->warnings, expected);
  EXPECT_EQ(by_tree->failed.size(), 3u);

  auto request = protocol::read_request(R"({"v":1,"op":"send","payload":)" + payload + "}");
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(request->send_items.has_value());
  const auto apart = read_send_payload(request->tree["payload"], &*request->send_items);
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(apart->warnings, expected);
  EXPECT_EQ(apart->failed, by_tree->failed);
  EXPECT_EQ(apart->items, by_tree->items);
}

TEST(ReadSendPayload, ModeAndPlacementOptions) {
  struct Case {
    const char* options;
    std::optional<std::string> error;
    PlaceMode mode = PlaceMode::NewItems;
    TimeSelectionUse use = TimeSelectionUse::None;
    bool avoid = false;
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"mode":null,"time_selection":null,"avoid_overlap":null})", std::nullopt},
      {R"({"mode":"new_items"})", std::nullopt},
      {R"({"mode":"new_take","time_selection":"start"})", std::nullopt, PlaceMode::NewTake,
       TimeSelectionUse::Start},
      {R"({"mode":"replace_source","time_selection":"fit","avoid_overlap":true})", std::nullopt,
       PlaceMode::ReplaceSource, TimeSelectionUse::Fit, true},
      {R"({"time_selection":"loop","avoid_overlap":1})", std::nullopt, PlaceMode::NewItems, TimeSelectionUse::Loop},
      {R"({"time_selection":"Loop"})", std::nullopt},
      {R"({"time_selection":3})", std::nullopt},
      {R"({"mode":"New_Take"})", "unknown mode \"New_Take\""},
      {R"({"mode":""})", "unknown mode \"\""},
      {R"({"mode":"tape \"x\""})", "unknown mode \"tape \"x\"\""},
      {R"({"mode":5})", "unknown mode 5"},
      {R"({"mode":["new_take"]})", "unknown mode [\"new_take\"]"},
  };
  for (const Case& c : cases) {
    const auto got = read_send_payload(parsed(std::string(R"({"items":[],"options":)") + c.options + "}"));
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.options;
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.options << ": " << got.error();
    EXPECT_EQ(got->options.mode, c.mode) << c.options;
    EXPECT_EQ(got->options.time_selection, c.use) << c.options;
    EXPECT_EQ(got->options.avoid_overlap, c.avoid) << c.options;
  }
  // The older checks come first.
  EXPECT_EQ(read_send_payload(parsed(R"({"items":5,"options":{"mode":"x"}})")).error(), kItemsNotArray);
  EXPECT_EQ(read_send_payload(parsed(R"({"items":[],"options":{"mode":"x","copy_dir":"\u0000"}})")).error(),
            kCopyDirNul);
}

TEST(VolumeOfDb, IsREAPERsAmplitude) {
  EXPECT_DOUBLE_EQ(volume_of_db(0), 1.0);
  EXPECT_NEAR(volume_of_db(-6), 0.501187, 1e-6);
  EXPECT_NEAR(volume_of_db(24), 15.848932, 1e-6);
  EXPECT_GT(volume_of_db(-150), 0.0);
}

// ---- send_answer ----

TEST(SendAnswer, IsCompactWithMembersInByteOrder) {
  EXPECT_EQ(send_answer({}), R"({"failed":[],"ok":true,"placed":0,"warnings":[]})");

  SendResult result;
  result.placed = 3;
  result.failed = {{"C:\\Lib\\a \"b\".wav", "file not found"}, {"", "unreadable item"}};
  result.warnings = {
      "kick.wav: none of the silence-stripped segments fall within the part to send; placed it "
      "without splitting",
      "caf\u00e9"};
  EXPECT_EQ(
      send_answer(result),
      R"({"failed":[{"path":"C:\\Lib\\a \"b\".wav","reason":"file not found"},{"path":"","reason":"unreadable item"}],)"
      R"("ok":true,"placed":3,"warnings":["kick.wav: none of the silence-stripped segments fall within the part )"
      R"(to send; placed it without splitting","café"]})");
}

// A request of many unusable members is answered with at most 1,000 warnings: the first 999
// and one that says how many more there were. Reading keeps no more than that either.
TEST(SendAnswer, ListsAtMostAThousandWarnings) {
  const auto answered = [](int sounds) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < sounds; ++i)
      items.push_back({{"path", "C:\\a.wav"}, {"gain_db", "x"}, {"pitch_semitones", "y"}});
    const auto read = read_send_payload({{"items", items}, {"options", {{"time_selection", "all"}}}});
    EXPECT_TRUE(read.has_value());
    EXPECT_LE(read->warnings.size(), protocol::kMaxWarnings);
    SendResult result;
    result.warnings = read->warnings;
    result.warnings_left_out = read->warnings_left_out;
    result.warnings.push_back("placement");
    return nlohmann::json::parse(send_answer(result))["warnings"];
  };
  struct Case {
    int sounds;
    std::size_t listed;
    std::string last;
  };
  const Case cases[] = {
      {1, 4, "placement"},
      {499, 1'000, "placement"},  // 998 + the option's + the placement's
      {500, 1'000, "3 more warnings were left out"},
      {5'000, 1'000, "9003 more warnings were left out"},
  };
  for (const Case& c : cases) {
    const nlohmann::json warnings = answered(c.sounds);
    ASSERT_EQ(warnings.size(), c.listed) << c.sounds;
    EXPECT_EQ(warnings.back(), c.last) << c.sounds;
    EXPECT_EQ(warnings[0], "items[0] (a.wav): gain_db must be a finite number; ignored");
  }
  EXPECT_EQ(answered(499)[998], "unknown time_selection \"all\"; ignored");
  EXPECT_EQ(answered(5'000)[997], "items[498] (a.wav): pitch_semitones must be a finite number; ignored");
}

TEST(SendAnswer, WritesReplacedOnlyWhenItHasAValue) {
  SendResult result;
  result.replaced = false;
  EXPECT_EQ(send_answer(result), R"({"failed":[],"ok":true,"placed":0,"replaced":false,"warnings":[]})");
  result.replaced = true;
  result.placed = 18446744073709551615u;
  EXPECT_EQ(send_answer(result),
            R"({"failed":[],"ok":true,"placed":18446744073709551615,"replaced":true,"warnings":[]})");
}

// ---- texts ----

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::string all_white_space =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029"
      "\u202F\u205F\u3000";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {all_white_space + "x" + all_white_space, "x"},
      {all_white_space, ""},
      {"\u3000C:\\a\u00A0b\u2003", "C:\\a\u00A0b"},
      // Not white space: zero-width space, Mongolian vowel separator, byte-order mark, NUL.
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"\u180Ex\uFEFF", "\u180Ex\uFEFF"},
      {std::string("\0x", 2), std::string("\0x", 2)},
      // A lone byte A0 or 85 is not the character U+00A0 or U+0085.
      {"\xA0x\x85", "\xA0x\x85"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(trim_white_space(text), want) << testing::PrintToString(text);
}

// The three texts share one block; each is found by its offset, never by a search for the NUL
// between them, and each stays followed by a NUL for REAPER.
TEST(SendItemTexts, EachKeptApartAndEndedByNul) {
  const auto ended_by_nul = [](std::string_view text) { return text.data()[text.size()] == '\0'; };
  const SendItem empty;
  EXPECT_EQ(empty.path(), "");
  EXPECT_EQ(empty.name(), "");
  EXPECT_EQ(empty.id(), "");

  SendItem item;
  item.set_texts("C:\\a.wav", std::string_view("Na\0me", 5), "");
  EXPECT_EQ(item.path(), "C:\\a.wav");
  EXPECT_EQ(item.name(), std::string_view("Na\0me", 5));
  EXPECT_EQ(item.id(), "");
  item.set_id("snd-1");
  item.set_path("D:\\longer\\path\\b.wav");
  EXPECT_EQ(item.path(), "D:\\longer\\path\\b.wav");
  EXPECT_EQ(item.name(), std::string_view("Na\0me", 5));
  EXPECT_EQ(item.id(), "snd-1");
  for (const std::string_view text : {item.path(), item.name(), item.id()}) EXPECT_TRUE(ended_by_nul(text));

  // A text given from the item's own block.
  item.set_name(item.path());
  EXPECT_EQ(item.name(), "D:\\longer\\path\\b.wav");
  EXPECT_EQ(item.id(), "snd-1");

  SendItem same;
  same.set_texts("D:\\longer\\path\\b.wav", "D:\\longer\\path\\b.wav", "snd-1");
  EXPECT_EQ(item, same);
  same.set_texts("D:\\longer\\path\\b.wav", "D:\\longer\\path\\b.wa", "vsnd-1");
  EXPECT_NE(item, same);
}

TEST(TakeName, NameUnlessBlankElseFileName) {
  const auto named = [](std::string path, std::string name) {
    SendItem item = item_at(std::move(path));
    item.set_name(name);
    return take_name(item);
  };
  EXPECT_EQ(named(kPath, "Kick 01"), "Kick 01");
  EXPECT_EQ(named(kPath, "   Kick 01"), "   Kick 01");
  EXPECT_EQ(named(kPath, ""), "kick.wav");
  EXPECT_EQ(named(kPath, " \t\u3000"), "kick.wav");
  EXPECT_EQ(named("D:/Sounds/sub\\snare.final.flac", ""), "snare.final.flac");
  EXPECT_EQ(named("kick.wav", ""), "kick.wav");
  // REAPER writes names into its line-based project file: control characters become spaces.
  EXPECT_EQ(named(kPath, "Kick\r\n01\x01\x7f\u0085\u00a0"), "Kick  01   \u00a0");
  EXPECT_EQ(named(kPath, "\x01\x02"), "kick.wav") << "blank once cleaned";
  EXPECT_EQ(named("C:\\Lib\\tab\there.wav", ""), "tab here.wav");
  // Only C2 80 to C2 9F are C1 controls: a lone C2 before another byte (text that is not UTF-8)
  // is no control character, and what is cleaned holds none.
  EXPECT_FALSE(has_control_character("200\xC2" "3c"));
  EXPECT_EQ(without_control_characters("200\xC2\xC2" "3c"), "200\xC2\xC2" "3c");
  EXPECT_EQ(without_control_characters("a\xC2\x85" "b\xC2\x9F"), "a b ");
}

}  // namespace
}  // namespace tavrel::place
