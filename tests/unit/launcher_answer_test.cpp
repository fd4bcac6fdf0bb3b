#include "library/launcher_answer.h"

#include <gtest/gtest.h>

namespace tavrel::library {
namespace {

using nlohmann::json;

TEST(LauncherAnswer, TheLastJsonObjectLineWins) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<json> answer;
  };
  const Case cases[] = {
      {"nothing", "", std::nullopt},
      {"plain text", "starting Tavrel\ndone\n", std::nullopt},
      {"two JSON lines", "{\"n\":1}\n{\"n\":2}\n", json{{"n", 2}}},
      {"JSON then text", "{\"n\":1}\nbye\n", json{{"n", 1}}},
      {"CR LF and no final line feed", "{\"n\":1}\r\n  \t{\"n\":2}", json{{"n", 2}}},
      {"a broken last object", "{\"n\":1}\n{\"n\":\n", json{{"n", 1}}},
      {"an object with text after it", "{\"n\":1}\n{\"n\":2} tail\n", json{{"n", 1}}},
      {"arrays and numbers are no answer", "[1]\n42\n", std::nullopt},
      {"invalid UTF-8 anywhere", "{\"n\":1}\n\xff\xfe\n", std::nullopt},
      {"invalid UTF-8 before the answer", "\xc3\n{\"n\":1}\n", std::nullopt},
      {"non-ASCII text", "{\"m\":\"Gr\xc3\xbc\xc3\x9f\x65\"}\n", json{{"m", "Gr\u00fc\u00dfe"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_answer(c.output), c.answer) << c.what;
}

// Kept to 16 bytes, the output's end gives find_answer's answer when the answer line fits, and
// no answer otherwise, however the output arrives.
TEST(LauncherAnswer, OnlyTheEndOfTheOutputIsKept) {
  constexpr std::size_t kKept = 16;
  struct Case {
    const char* what;
    std::string output;
    std::optional<json> answer;
  };
  const Case cases[] = {
      {"an answer after more than is kept", std::string(40, 'x') + "\n{\"n\":1}\n", json{{"n", 1}}},
      {"an answer line that is all that is kept", "noise\n{\"n\":123456789}\n", json{{"n", 123456789}}},
      {"the end of a longer line that parses alone", "{\"n\":1}\nnote: {\"n\":222222222}\n", std::nullopt},
      {"an answer line longer than what is kept", "{\"n\":1}\n{\"pad\":\"" + std::string(20, 'x') + "\"}\n",
       std::nullopt},
      {"a character cut at the edge", "xxxxxxxxxx\xC3\xA9yyyyy\n{\"n\":12}\n", json{{"n", 12}}},
      {"a CR LF cut at the edge", "xx\r\n{\"n\":123456789}", json{{"n", 123456789}}},
      {"invalid UTF-8 long gone", "\xff\n" + std::string(40, 'x') + "\n{\"n\":1}\n", std::nullopt},
      {"a short output", "{\"n\":1}\nbye\n", json{{"n", 1}}},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, kKept, kKept + 1, c.output.size()}) {
      LauncherOutput output(kKept);
      for (std::size_t at = 0; at < c.output.size(); at += piece)
        output.append(std::string_view(c.output).substr(at, piece));
      EXPECT_EQ(output.answer(), c.answer) << c.what << ", in pieces of " << piece;
    }
  }
}

LauncherResult ended(std::int32_t code, std::optional<json> answer = std::nullopt) {
  return {std::nullopt, code, std::move(answer)};
}

TEST(LauncherAnswer, MessageForAFailedRun) {
  const json with_hint = {{"error", {{"message", "m"}, {"hint", "h"}}}};
  const json empty_hint = {{"error", {{"message", "m"}, {"hint", ""}}}};
  const json no_message = {{"error", {{"code", "x"}}}};
  const json message_not_text = {{"error", {{"message", 5}}}};
  struct Case {
    LauncherResult result;
    std::string text;
  };
  const Case cases[] = {
      {ended(1, with_hint), "m\nh"},
      {ended(1, empty_hint), "m"},
      {ended(3, with_hint), "m\nh"},
      {ended(3, no_message), "Tavrel is not running."},
      {ended(3), "Tavrel is not running."},
      {ended(7), "Tavrel could not accept the request (exit code 7)."},
      {ended(-1073741510, message_not_text), "Tavrel could not accept the request (exit code -1073741510)."},
      {{"Tavrel did not answer within 15 seconds", std::nullopt, std::nullopt},
       "Tavrel did not answer within 15 seconds"},
      {{}, "Tavrel did not answer."},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_message(c.result), c.text) << c.text;
}

TEST(LauncherAnswer, ShowSoundIsSilentOnlyForSuccessAndNotFound) {
  const json not_found = {{"error", {{"code", "notFound"}, {"message", "not in the library"}}}};
  const json other = {{"error", {{"code", "busy"}, {"message", "Tavrel is busy"}}}};
  EXPECT_EQ(show_sound_message(ended(0)), std::nullopt);
  EXPECT_EQ(show_sound_message(ended(0, other)), std::nullopt);
  EXPECT_EQ(show_sound_message(ended(2, not_found)), std::nullopt);
  EXPECT_EQ(show_sound_message(ended(2, other)), "Tavrel is busy");
  EXPECT_EQ(show_sound_message(ended(1, not_found)), "not in the library");
  EXPECT_EQ(show_sound_message(ended(2)), "Tavrel could not accept the request (exit code 2).");
}

TEST(LauncherAnswer, AfterTheProbe) {
  using Kind = ProbeStep::Kind;
  const json error = {{"error", {{"message", "ignored for the probe"}}}};
  struct Case {
    LauncherResult probe;
    bool trimmed, processed;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {ended(0), false, false, Kind::ShowSimilar, ""},
      {ended(0), true, false, Kind::Render, ""},
      {ended(0), false, true, Kind::Render, ""},
      {ended(4), false, false, Kind::Render, ""},
      {ended(3, error), true, true, Kind::Message, "Tavrel is not running."},
      {ended(1, error), false, false, Kind::Message, "Tavrel could not check the file (exit code 1)."},
      {ended(2), false, false, Kind::Message, "Tavrel could not check the file (exit code 2)."},
      {{"Tavrel did not answer within 15 seconds", std::nullopt, std::nullopt},
       true,
       true,
       Kind::Message,
       "Tavrel did not answer within 15 seconds"},
      {{}, false, false, Kind::Message, "Tavrel could not check the file."},
  };
  for (const Case& c : cases) {
    const ProbeStep step = after_probe(c.probe, c.trimmed, c.processed);
    EXPECT_EQ(step.kind, c.kind) << c.message;
    EXPECT_EQ(step.message, c.message);
  }
}

TEST(LauncherAnswer, RenderWarnings) {
  const std::string path = R"(C:\T\tavrel-render\1-000001\kick [0.000-1.000 s].wav)";
  EXPECT_EQ(render_warnings_text(path, ended(0, json{{"result", {{"warnings", {"clipped", {{"n", 1}}, 2}}}}})),
            "Tavrel: find similar\n  render: " + path + "\n  clipped\n  {\"n\":1}\n  2\n");
  for (const json& answer : {json{{"result", {{"warnings", json::array()}}}}, json{{"result", {{"warnings", "w"}}}},
                             json{{"result", "x"}}, json{{"ok", true}}}) {
    EXPECT_EQ(render_warnings_text(path, ended(0, answer)), std::nullopt) << answer.dump();
  }
  EXPECT_EQ(render_warnings_text(path, ended(0)), std::nullopt);
}

}  // namespace
}  // namespace tavrel::library
