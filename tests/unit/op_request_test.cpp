#include "protocol/op_request.h"

#include <gtest/gtest.h>

namespace tavrel::protocol {
namespace {

std::optional<std::string> first_stage_error(const std::string& request_text) {
  nlohmann::json request = nlohmann::json::parse(request_text);
  const std::string op = request["op"];
  auto parsed = parse_op_request(op, std::move(request));
  if (parsed) return std::nullopt;
  return parsed.error();
}

struct StageCase {
  const char* name;
  std::string request;
  std::optional<std::string> error;  // nullopt: passes the first stage
};
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class FirstStage : public testing::TestWithParam<StageCase> {};

TEST_P(FirstStage, ChecksTheOperationsMembers) { EXPECT_EQ(first_stage_error(GetParam().request), GetParam().error); }

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kArmText = "drop_arm \"arm\" must be a short non-empty string";
const std::string kPoint = "drop_point_class needs integer \"x\" and \"y\"";
const std::string kShow = "show_in_project needs a non-empty \"id\" string";
const std::string kPairs = "relink needs \"pairs\": an array of objects with a non-empty \"id\" and a \"path\" string";

INSTANTIATE_TEST_SUITE_P(
    Table, FirstStage,
    testing::Values(
        StageCase{"SendWithoutPayload", R"({"op":"send"})", "send needs a \"payload\" object"},
        StageCase{"SendPayloadArray", R"({"op":"send","payload":[]})", "send needs a \"payload\" object"},
        StageCase{"SendOk", R"({"op":"send","payload":{}})", std::nullopt},
        StageCase{"HelloNeverFails", R"({"op":"hello","tavrel_cli":7})", std::nullopt},
        StageCase{"CapabilitiesIgnoresMembers", R"({"op":"capabilities","payload":7,"features":null})", std::nullopt},
        StageCase{"CapitalCapabilities", R"({"op":"Capabilities"})", "unknown op \"Capabilities\""},
        StageCase{"ArmNull", R"({"op":"drop_arm","arm":null,"items":null})", std::nullopt},
        StageCase{"ArmEmpty", R"({"op":"drop_arm","arm":""})", kArmText},
        StageCase{"ArmNumber", R"({"op":"drop_arm","arm":5})", kArmText},
        StageCase{"Arm256", R"({"op":"drop_arm","arm":")" + std::string(256, 'a') + "\"}", std::nullopt},
        StageCase{"Arm257", R"({"op":"drop_arm","arm":")" + std::string(257, 'a') + "\"}", kArmText},
        // Bytes count, not characters: é is two bytes, € three.
        StageCase{"Arm256Multibyte", R"({"op":"drop_arm","arm":")" + repeat("\u00e9", 128) + "\"}", std::nullopt},
        StageCase{"Arm257Multibyte", R"({"op":"drop_arm","arm":")" + repeat("\u00e9", 128) + "a\"}", kArmText},
        StageCase{"Arm256ThreeByte", R"({"op":"drop_arm","arm":")" + repeat("\u20ac", 85) + "a\"}", std::nullopt},
        StageCase{"Arm257ThreeByte", R"({"op":"drop_arm","arm":")" + repeat("\u20ac", 85) + "\u00e9\"}", kArmText},
        StageCase{"ArmTab", R"({"op":"drop_arm","arm":"a\tb"})", kArmText},
        StageCase{"ArmDel", R"({"op":"drop_arm","arm":"a\u007fb"})", kArmText},
        StageCase{"ArmNel", R"({"op":"drop_arm","arm":"a\u0085b"})", kArmText},
        StageCase{"ArmA0", R"({"op":"drop_arm","arm":"a\u00a0b"})", std::nullopt},
        StageCase{"ItemsObject", R"({"op":"drop_arm","items":{}})", "drop_arm \"items\" must be an array"},
        StageCase{"ItemsArray", R"({"op":"drop_arm","items":[1,"x"],"options":7})", std::nullopt},
        StageCase{"CopiesNumber", R"({"op":"drop_copies","arm":7})", "drop_copies needs an \"arm\" string"},
        StageCase{"CopiesEmptyName", R"({"op":"drop_copies","arm":""})", std::nullopt},
        StageCase{"DisarmMissing", R"({"op":"drop_disarm"})", "drop_disarm needs an \"arm\" string"},
        StageCase{"PointFraction", R"({"op":"drop_point_class","x":1.5,"y":2})", kPoint},
        StageCase{"PointExponent", R"({"op":"drop_point_class","x":1e1,"y":2})", kPoint},
        StageCase{"PointTooBig", R"({"op":"drop_point_class","x":2147483648,"y":2})", kPoint},
        StageCase{"PointTooSmall", R"({"op":"drop_point_class","x":-2147483649,"y":2})", kPoint},
        StageCase{"PointMissingY", R"({"op":"drop_point_class","x":1})", kPoint},
        StageCase{"PointEdges", R"({"op":"drop_point_class","x":-2147483648,"y":2147483647})", std::nullopt},
        StageCase{"UsedIds", R"({"op":"used_ids","extra":1})", std::nullopt},
        StageCase{"Manifest", R"({"op":"manifest"})", std::nullopt},
        StageCase{"ShowOk", R"({"op":"show_in_project","id":"snd-1"})", std::nullopt},
        StageCase{"ShowNoId", R"({"op":"show_in_project"})", kShow},
        StageCase{"ShowEmptyId", R"({"op":"show_in_project","id":""})", kShow},
        StageCase{"ShowNumberId", R"({"op":"show_in_project","id":7})", kShow},
        StageCase{"RelinkOk", R"({"op":"relink","pairs":[{"id":"a","path":"C:\\x.wav"}],"options":5})", std::nullopt},
        StageCase{"RelinkNoPairs", R"({"op":"relink"})", kPairs},
        StageCase{"RelinkEmpty", R"({"op":"relink","pairs":[]})", std::nullopt},
        StageCase{"RelinkPairsObject", R"({"op":"relink","pairs":{}})", kPairs},
        StageCase{"RelinkPairNotObject", R"({"op":"relink","pairs":["a"]})", kPairs},
        StageCase{"RelinkPairEmptyId", R"({"op":"relink","pairs":[{"id":"","path":"C:\\x.wav"}]})", kPairs},
        StageCase{"RelinkPairNoPath", R"({"op":"relink","pairs":[{"id":"a"}]})", kPairs},
        StageCase{"RelinkPairPathNumber", R"({"op":"relink","pairs":[{"id":"a","path":1}]})", kPairs},
        StageCase{"RelinkPairPathTooLong",
                  R"({"op":"relink","pairs":[{"id":"a","path":"C:\\x.wav"},{"id":"b","path":")" +
                      std::string(32'768, 'x') + R"("}]})",
                  "pairs[1].path is too long for a Windows path (more than 32,767 UTF-16 units)"},
        StageCase{"TestAnything", R"({"op":"test_whatever"})", std::nullopt},
        StageCase{"TestWithoutUnderscore", R"({"op":"test"})", "unknown op \"test\""},
        StageCase{"CapitalHello", R"({"op":"Hello"})", "unknown op \"Hello\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstStage, KeepsWhatTheOperationNeeds) {
  auto hello = parse_op_request("hello", nlohmann::json::parse(R"({"tavrel_cli":"C:\\T\\tavrel-cli.exe"})"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelloRequest>(*hello).launcher_path, "C:\\T\\tavrel-cli.exe");

  auto arm = parse_op_request("drop_arm", nlohmann::json::parse(R"({"arm":"a1","items":[1],"options":null})"));
  ASSERT_TRUE(arm);
  const auto& a = std::get<DropArmRequest>(*arm);
  EXPECT_EQ(a.arm, "a1");
  EXPECT_EQ(a.items, nlohmann::json::parse("[1]"));
  ASSERT_TRUE(a.options.has_value()) << "a present null is still given to the options reader";

  auto point = parse_op_request("drop_point_class", nlohmann::json::parse(R"({"x":-3,"y":4})"));
  ASSERT_TRUE(point);
  EXPECT_EQ(std::get<DropPointClassRequest>(*point).x, -3);

  // A relink keeps every pair in order (a repeated id too: the operation says which pair counted)
  // and hands its options to the send's reader as they are.
  auto relink = parse_op_request(
      "relink", nlohmann::json::parse(
                    R"({"pairs":[{"id":"a","path":"p1","x":1},{"id":"a","path":""}],"options":{"copy_dir":"C:\\m"}})"));
  ASSERT_TRUE(relink);
  const auto& r = std::get<RelinkRequest>(*relink);
  EXPECT_EQ(r.pairs, (std::vector<RelinkPair>{{"a", "p1"}, {"a", ""}}));
  EXPECT_EQ(r.options, nlohmann::json::parse(R"({"copy_dir":"C:\\m"})"));

  auto show = parse_op_request("show_in_project", nlohmann::json::parse(R"({"id":"x y"})"));
  ASSERT_TRUE(show);
  EXPECT_EQ(std::get<ShowInProjectRequest>(*show).id, "x y");
}

}  // namespace
}  // namespace tavrel::protocol
