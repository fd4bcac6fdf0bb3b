#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include "protocol/answer.h"

namespace tavrel::protocol {
namespace {

// A dispatcher that shows what reached it.
std::string echo(const std::string& op, nlohmann::json request) {
  return write_answer({{"op", op}, {"ok", true}, {"v", request["v"]}});
}

struct EnvelopeCase {
  const char* name;
  std::string line;
  std::string answer;
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class Envelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, AnswersExactly) { EXPECT_EQ(handle_request(GetParam().line, &echo), GetParam().answer); }

const std::string kMissingV = R"({"code":"bad_request","message":"missing protocol version \"v\"","ok":false})";

INSTANTIATE_TEST_SUITE_P(
    Table, Envelope,
    testing::Values(
        EnvelopeCase{"NoOp", R"({"v":1})", R"({"code":"bad_request","message":"missing \"op\"","ok":false})"},
        EnvelopeCase{"OpNotString", R"({"v":1,"op":7})",
                     R"({"code":"bad_request","message":"missing \"op\"","ok":false})"},
        EnvelopeCase{
            "Version2", R"({"v":2,"op":"hello"})",
            R"({"code":"unsupported_version","message":"protocol version 2 is not supported (this extension speaks 1); update the Tavrel REAPER extension","ok":false})"},
        EnvelopeCase{
            "VersionZero", R"({"v":0,"op":"hello"})",
            R"({"code":"unsupported_version","message":"protocol version 0 is not supported (this extension speaks 1); update the Tavrel REAPER extension","ok":false})"},
        // Written as an integer but too large for 64 bits: still an integer other than 1.
        EnvelopeCase{
            "VersionBeyond64Bits", R"({"v":18446744073709551616,"op":"hello"})",
            R"({"code":"unsupported_version","message":"protocol version 18446744073709551616 is not supported (this extension speaks 1); update the Tavrel REAPER extension","ok":false})"},
        EnvelopeCase{"VersionBeyond64BitsTwice", R"({"v":99999999999999999999999,"v":1,"op":"hello"})",
                     R"({"ok":true,"op":"hello","v":1})"},
        EnvelopeCase{"VersionHugeNegative", R"({"v":-18446744073709551617,"op":"hello"})", kMissingV},
        EnvelopeCase{"VersionString", R"({"v":"1","op":"hello"})", kMissingV},
        EnvelopeCase{"VersionFloat", R"({"v":1.0,"op":"hello"})", kMissingV},
        EnvelopeCase{"VersionExponent", R"({"v":1e0,"op":"hello"})", kMissingV},
        EnvelopeCase{"VersionNegative", R"({"v":-1,"op":"hello"})", kMissingV},
        EnvelopeCase{"VersionNull", R"({"v":null,"op":"hello"})", kMissingV},
        EnvelopeCase{"NoVersion", R"({"op":"hello"})", kMissingV},
        EnvelopeCase{"Array", "[1]",
                     R"({"code":"bad_request","message":"the request must be a JSON object","ok":false})"},
        EnvelopeCase{"Crlf", "{\"v\":1,\"op\":\"hello\"}\r\n", R"({"ok":true,"op":"hello","v":1})"},
        EnvelopeCase{"ManyLineEnds", "{\"v\":1,\"op\":\"x\"}\n\r\n\r", R"({"ok":true,"op":"x","v":1})"},
        EnvelopeCase{"NoLineFeed", R"({"v":1,"op":"hello"})", R"({"ok":true,"op":"hello","v":1})"},
        EnvelopeCase{"QuotesInOp", R"({"v":1,"op":"a\"b"})", R"({"ok":true,"op":"a\"b","v":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Envelope, NotJsonNamesTheReadersDescription) {
  for (const std::string line : {"", "\n", "{", "{\"v\":1,}", "nul"}) {
    const auto answer = nlohmann::json::parse(handle_request(line, &echo));
    EXPECT_EQ(answer["code"], "bad_request") << line;
    const std::string message = answer["message"];
    EXPECT_TRUE(message.starts_with("not JSON: ")) << message;
    EXPECT_NE(message.find("line "), std::string::npos) << message;
    EXPECT_NE(message.find("column "), std::string::npos) << message;
  }
}

TEST(Answer, WritesCompactWithMembersInByteOrder) {
  EXPECT_EQ(error_answer(ErrorCode::Internal, "x"), R"({"code":"internal","message":"x","ok":false})");
  EXPECT_EQ(write_answer({{"b", 1}, {"a", "é\n\"\\\x01"}, {"B", true}, {"_", nullptr}}),
            "{\"B\":true,\"_\":null,\"a\":\"é\\n\\\"\\\\\\u0001\",\"b\":1}");
  const ErrorCode codes[] = {ErrorCode::BadRequest,           ErrorCode::UnsupportedVersion, ErrorCode::Busy,
                             ErrorCode::ForbiddenDestination, ErrorCode::HostError,          ErrorCode::Internal};
  const char* wire[] = {"bad_request",           "unsupported_version", "busy",
                        "forbidden_destination", "host_error",          "internal"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wire_text(codes[i]), wire[i]);
}

TEST(Answer, AStringWrittenAloneIsWrittenAsInAnAnswer) {
  std::vector<std::string> texts = {"", "plain", "é\"\\/\x7F", "\xF0\x9F\x8E\xB5 kick", "a\xFFz", "\xC3"};
  for (int b = 0; b < 0x80; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "x");
  for (const std::string& text : texts)
    EXPECT_EQ(json_string(text), write_answer(text)) << testing::PrintToString(text);
}

TEST(Answer, InvalidUtf8NeverFailsTheAnswer) {
  EXPECT_EQ(error_answer(ErrorCode::Internal, "a\xFFz"),
            "{\"code\":\"internal\",\"message\":\"a\xEF\xBF\xBDz\",\"ok\":false}");
}

}  // namespace
}  // namespace tavrel::protocol
