#include "protocol/request_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/answer.h"
#include "protocol/envelope.h"
#include "protocol/op_request.h"
#include "support/utf8.h"

namespace tavrel::protocol {
namespace {

using nlohmann::json;

struct Case {
  const char* name;
  std::string text;
  bool items_apart;  // whether the items are read while parsing (else read_json reads it all)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string send(std::string items, std::string rest = R"(,"ticket":"t")") {
  return R"({"v":1,"op":"send","payload":{"items":)" + items + rest + "}}";
}

const std::string kItems =
    R"([{"path":"D:\\Lib\\雨音 🌧.wav","name":"Say \"Hi\"\u00e9","id":"a1","rate":1.5,"start_s":-2,"end_s":1e1,)"
    R"("segments":[{"end_s":3,"start_s":2},{"start_s":0,"end_s":2.5},7,{"start_s":"1","end_s":9}]},)"
    R"({"path":"a.wav","path":"b.wav","rate":"fast","segments":null,"x":{"y":[[{"z":null}]]},"id":17},)"
    R"({"path":"c.wav","rate":0},{"path":"d.wav","segments":[]},{"path":"e\u0000.wav"},{"path":""},)"
    R"(1,null,"x",[],{},{"path":"f.wav","start_s":18446744073709551615,"end_s":-9223372036854775809,"rate":-0},)"
    R"({"path":"g.wav","start_s":1E+2,"end_s":2.5e-3,"rate":true,"name":["n"]}])";

// Each request is read both ways: read_request must agree with read_json in everything.
const Case kCases[] = {
    {"Items", send(kItems), true},
    {"NoItems", send("[]"), true},
    {"OpAfterPayload", R"({"payload":{"items":[{"path":"a"}],"options":{"gap_s":1}},"op":"send","v":1})", true},
    {"OversizedVersion", R"({"v":18446744073709551616,"op":"send","payload":{"items":[{"path":"a"}]}})", true},
    {"Whitespace", " \t\r\n" + send(" [ { \"path\" : \"a\" } , 2 ] ") + " \n", true},
    {"ItemsNotArray", send(R"({"path":"a"})"), false},
    {"PayloadNotObject", R"({"v":1,"op":"send","payload":[{"items":[1]}]})", false},
    {"DuplicateItems", send(R"([{"path":"a"}])", R"(,"items":[{"path":"b"}])"), false},
    {"SecondPayload", R"({"v":1,"op":"send","payload":{"items":[{"path":"a"}]},"payload":{"items":[]}})", false},
    {"NotSend", R"({"v":1,"op":"drop_arm","payload":{"items":[{"path":"a"}]},"items":[{"path":"b"}]})", false},
    {"ItemsElsewhere", R"({"v":1,"op":"send","payload":{"x":{"items":[{"path":"a"}]},"items":[]}})", true},
    {"TopLevelArray", R"([{"payload":{"items":[1]}}])", false},
    {"Bom", "\xEF\xBB\xBF" + send(R"([{"path":"a"}])"), false},
    {"UnderflowInItem", send(R"([{"path":"a","start_s":1e-400}])"), false},
    {"OverflowInItem", send(R"([{"path":"a","start_s":1e400}])"), true},
    {"OverflowJustAboveTheLargest", send(R"([{"path":"a","rate":100e307},{"path":"b","rate":-100e307}])"), true},
    {"OverflowInOptions", send(R"([{"path":"a"}])", R"(,"options":{"gap_s":1e400,"segments_interval_s":-1e999})"),
     true},
    // Members a sound reads written with escapes, duplicated, or of every type.
    {"EscapedKeys", send(R"([{"pat\u0068":"a","\u0072ate":2,"segments":[{"start\u005fs":1,"end_s":2}]}])"), true},
    {"DuplicateSegments", send(R"([{"path":"a","segments":[{"start_s":1,"end_s":2}],"segments":null},)"
                               R"({"path":"b","segments":5,"segments":[{"start_s":3,"end_s":4},{"start_s":0}]}])"),
     true},
    // The second item's last segment has no start: none may be left from the item before.
    {"SegmentsAfterLongerSegments",
     send(R"([{"path":"a","segments":[{"start_s":1,"end_s":2},{"start_s":3,"end_s":4}]},)"
          R"({"path":"b","segments":[{"start_s":5,"end_s":6},{"end_s":9}]}])"),
     true},
    {"EscapesInValues", send(R"([{"path":"\ud83c\udf27\u00E9\/\b\f\n\r\t\\x","name":"\"","id":"\u0041"}])"), true},
    {"EveryTypeForEveryMember",
     send(R"([{"path":"a","rate":null,"id":1,"start_s":"1","end_s":[2],"name":{"n":1},"notes":true,"fade_in_s":"x",)"
          R"("fade_out_s":null,"fade_shape":2.5,"gain_db":[],"pitch_semitones":{},"preserve_pitch":0}])"),
     true},
    // A sound's loudness object, in every form, and none left from the item before.
    {"Loudness",
     send(R"([{"path":"a","sync_s":0.5,"loudness":{"measure":"rms","target":-20,"x":[1]}},)"
          R"({"path":"b","loudness":{"match":"replaced","measure":"peak"},"loudness":{"target":"-3"}},)"
          R"({"path":"c","loudness":[1]},{"path":"d","loudness":null,"sync_s":"1"},{"path":"e"},)"
          R"({"path":"f","loudness":{"measure":{},"target":true,"match":null}}])"),
     true},
    // Around the 16 bytes a string is scanned in at once.
    {"LongStrings", send(R"([{"path":")" + std::string(15, 'a') + R"(","name":")" + std::string(16, 'b') +
                         R"(","id":")" + std::string(17, 'c') + "\\\\" + std::string(31, 'd') + "é" +
                         std::string(33, 'e') + R"("}])"),
     true},
    {"ControlCharacterLate", send("[{\"path\":\"" + std::string(40, 'a') + "\t\"}]"), false},
    {"DeleteAndBeyondAsciiArePlain",
     send("[{\"path\":\"" + std::string(14, 'a') + "\x7F\xC3\xA9" + std::string(14, 'b') + "\"}]"), true},
    {"ControlCharacterAfterBeyondAscii", send("[{\"path\":\"" + std::string(14, 'a') + "\xC3\xA9\x1F\"}]"), false},
    {"ControlCharacterAfterEscape", send("[{\"path\":\"a\\\\\x01\"}]"), false},
    {"BadEscape", send(R"([{"path":"a\x"}])"), false},
    {"ShortUnicodeEscape", send(R"([{"path":"a\u12"}])"), false},
    {"HighSurrogateThenOtherEscape", send(R"([{"path":"\ud800\n"}])"), false},
    {"OverlongUtf8", send("[{\"path\":\"\xE0\x80\xAF\"}]"), false},
    {"Utf8AboveTheLast", send("[{\"path\":\"\xF4\x90\x80\x80\"}]"), false},
    {"Utf8CutAtTheEnd", send("[{\"path\":\"a\xE2\x82"), false},
    {"NumberForms", send(R"([{"path":"a","rate":-0.5E-0,"start_s":0e0,"end_s":123456789012345678901234567890}])"), true},
    {"NumberNoDigitsAfterPoint", send(R"([{"path":"a","rate":1.}])"), false},
    {"NumberNoExponentDigits", send(R"([{"path":"a","rate":1e+}])"), false},
    {"NumberPlusSign", send(R"([{"path":"a","rate":+1}])"), false},
    {"LiteralCut", send(R"([{"path":"a","preserve_pitch":tru}])"), false},
    {"OverflowingVersion", R"({"v":1)" + std::string(400, '0') + R"(,"op":"send","payload":{"items":[]}})", true},
    {"NulInCopyDir", send(R"([{"path":"a"}])", R"(,"options":{"copy_dir":"C:\\x\u0000"})"), true},
    {"LoneLowSurrogateInItem", send(R"([{"path":"a\udc00"}])"), false},
    {"LoneHighSurrogateInItem", send(R"([{"path":"a\ud800x"}])"), false},
    {"InvalidUtf8InItem", send("[{\"path\":\"a\xC0\xAF\"}]"), false},
    {"InvalidUtf8Key", send("[{\"pa\xED\xA0\x80th\":\"a\"}]"), false},
    {"NulInItem", send(std::string("[{\"path\":\"a\"},\0 1]", 17)), false},
    {"DeepItem", send("[" + std::string(130, '[') + std::string(130, ']') + "]"), false},
    {"DeepestAllowed", send("[" + std::string(125, '[') + std::string(125, ']') + "]"), true},
    {"Truncated", send(R"([{"path":"a"},{"path":)"), false},
    {"TrailingGarbage", send(R"([{"path":"a"}])") + "x", false},
    {"TrailingComma", send(R"([{"path":"a"},])"), false},
    {"LeadingZero", send(R"([{"path":"a","rate":01}])"), false},
    {"Empty", "", false},
    // Members read again from their text: nested, escaped, duplicated, oversized numbers inside.
    {"LibraryMembers",
     send(R"([{"path":"a","meta":{"k":"v\u00e9\"","n":[1,{"x":null}],"big":1e400,"k":"last"},"color":"#ffFFff",)"
          R"("markers":[{"at_s":1,"name":"\"m\"\n"},{"at_s":18446744073709551616}],"markers":[{"at_s":2}]},)"
          R"({"path":"b","meta":5,"markers":"x","color":[1]},{"path":"c","meta":{ },"markers":[ ]}])"),
     true},
};

class RequestReader : public testing::TestWithParam<Case> {};

TEST_P(RequestReader, AgreesWithTheValueTree) {
  const Case& c = GetParam();
  OversizedIntegers tree_oversized;
  const auto tree = read_json(c.text, &tree_oversized);
  const auto read = read_request(c.text);
  ASSERT_EQ(read.has_value(), tree.has_value()) << (tree ? read.error() : tree.error());
  if (!tree) {
    EXPECT_EQ(read.error(), tree.error());
    return;
  }
  EXPECT_EQ(read->oversized, tree_oversized);
  ASSERT_EQ(read->send_items.has_value(), c.items_apart);
  if (!read->send_items) {
    EXPECT_EQ(read->tree, *tree);
    return;
  }
  json rest = *tree;
  rest["payload"]["items"] = json::array();
  EXPECT_EQ(read->tree, rest);
  place::ReadItems expected;
  for (const json& element : (*tree)["payload"]["items"]) expected.add(place::read_item(element));
  EXPECT_EQ(*read->send_items, expected);
}

// The connection has checked every line's UTF-8 already; told so, the reader reads the same.
TEST_P(RequestReader, ReadsTheSameWhenTheUtf8WasChecked) {
  const Case& c = GetParam();
  if (!support::is_valid_utf8(c.text)) return;
  const auto checked = read_request(c.text);
  const auto trusted = read_request(c.text, /*valid_utf8=*/true);
  ASSERT_EQ(trusted.has_value(), checked.has_value());
  if (!checked) {
    EXPECT_EQ(trusted.error(), checked.error());
    return;
  }
  EXPECT_EQ(trusted->tree, checked->tree);
  EXPECT_EQ(trusted->send_items, checked->send_items);
  EXPECT_EQ(trusted->oversized, checked->oversized);
}

// The connection's path answers as the value tree's path does.
TEST_P(RequestReader, AnswersAsTheValueTreePathDoes) {
  const auto summary = [](const std::string& op, const json& request, place::ReadItems* items) {
    auto parsed = parse_op_request(op, request);
    if (!parsed) return error_answer(ErrorCode::BadRequest, parsed.error());
    const auto* envelope = std::get_if<SendRequestEnvelope>(&*parsed);
    if (envelope == nullptr) return write_answer({{"op", op}, {"request", request}});
    const auto payload = place::read_send_payload(envelope->payload, items);
    if (!payload) return error_answer(ErrorCode::BadRequest, payload.error());
    json items_read = json::array();
    for (const auto& item : payload->items) items_read.push_back({item.path(), item.name(), item.id(), item.rate});
    place::SendResult result;
    result.failed = payload->failed;
    result.warnings = {payload->ticket, payload->options.copy_dir};
    return place::send_answer(result) + write_answer(items_read);
  };
  const std::string by_tree = handle_request(
      GetParam().text, [&](const std::string& op, json request) { return summary(op, request, nullptr); });
  const std::string by_line = handle_line(GetParam().text, [&](const std::string& op, Request request) {
    return summary(op, request.tree, request.send_items ? &*request.send_items : nullptr);
  });
  EXPECT_EQ(by_line, by_tree);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestReader, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file of the JSON conformance suite is judged as read_json judges it, with its error.
TEST(RequestReaderSuite, JudgesTheConformanceSuiteAsReadJson) {
  const std::filesystem::path suite =
      std::filesystem::path(TAVREL_SHARED_DIR) / "testdata/json-test-suite/test_parsing";
  if (!std::filesystem::is_directory(suite)) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && *ci != '\0') FAIL() << "no conformance suite at " << suite;
    GTEST_SKIP() << "no conformance suite at " << suite;
  }
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Also as the items of a send, where read_request reads them itself.
    for (const std::string& text : {bytes.str(), send("[" + bytes.str() + "]")}) {
      const auto tree = read_json(text);
      const auto read = read_request(text);
      ASSERT_EQ(read.has_value(), tree.has_value()) << entry.path().filename();
      if (!tree) {
        EXPECT_EQ(read.error(), tree.error()) << entry.path().filename();
      }
    }
  }
}

}  // namespace
}  // namespace tavrel::protocol
