// A fixed set of "send" requests that use none of the optional additions, against their
// answers and the project they leave, as this build gave them before the additions existed.
// Any byte that moves here changes what an older Tavrel sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "send_fixture.h"

namespace tavrel::testing {
namespace {

using nlohmann::json;

class SendUnchanged : public SendFixture {
 protected:
  void SetUp() override { start({}, std::nullopt, true); }

  // The test's own folders differ from run to run, and so do the stand-in's GUIDs: each becomes
  // "<guid N>", numbered by first appearance, so that which objects share one still shows.
  static std::string numbered_guids(const std::string& text) {
    static const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    std::map<std::string, std::size_t> seen;
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), guid), end; it != end; ++it) {
      out.append(at, (*it)[0].first);
      const auto [entry, added] = seen.emplace(it->str(), seen.size() + 1);
      out += "<guid " + std::to_string(entry->second) + ">";
      at = (*it)[0].second;
    }
    out.append(at, text.cend());
    return out;
  }

  std::string portable(std::string text) const {
    const std::string root = narrow(files_.path());
    for (const std::string& from : {json(root).dump().substr(1, json(root).dump().size() - 2), root}) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), "<files>");
      }
    }
    return numbered_guids(text);
  }
};

std::string expected_text() {
  std::ifstream in(TAVREL_E2E_EXPECTED "/send_unchanged.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SendUnchanged, AnswersAndProjectAreThoseOfTheBuildBeforeTheAdditions) {
  const std::string kick = sound(L"kick.wav", 1.0);
  const std::string snare = sound(L"snare.wav", 0.5);
  const std::string vocal = sound(L"vocal.wav", 3.0);
  const std::string pad = sound(L"pad.wav", 2.0);

  // Material already there, a selected item and a time selection: today's send ignores them all.
  sim_->command(R"({"op":"add_items","items":[{"track":1,"position":0.5,"length":1.0,"file":")" +
                json(kick).dump().substr(1, json(kick).dump().size() - 2) + R"("}]})");
  sim_->command(R"({"op":"select_items","items":[0]})");
  sim_->command(R"({"op":"time_selection","start":3.0,"end":5.0})");

  std::string transcript;
  const auto send_text = [&](const json& payload) {
    transcript += ask_text(send_request(payload));
  };
  send_text({{"ticket", "a"},
             {"items",
              {{{"path", kick}, {"name", "Kick\t01"}, {"id", "k-1"}, {"rate", 2.0}},
               {{"path", snare}, {"start_s", 0.1}, {"end_s", 0.4}, {"notes_unknown", 1}},
               {{"path", narrow(files_ / L"missing.wav")}},
               {{"path", snare}, {"rate", -1}}}},
             {"options", {{"gap_s", 0.25}}}});
  send_text({{"items",
              {{{"path", vocal},
                {"segments", {{{"start_s", 0.0}, {"end_s", 0.5}}, {{"start_s", 1.0}, {"end_s", 1.5}}}}}}},
             {"options", {{"segments_layout", "close"}, {"segments_gap_s", 0.1}}}});
  send_text({{"items", {{{"path", pad}}, {{"path", kick}, {"end_s", 0.5}}}},
             {"options", {{"stack", "vertical"}, {"advance_cursor", false}}}});
  transcript += sim_->command(R"({"op":"state"})") + "\n";

  const std::string actual = portable(transcript);
  // Set when the expected text is recorded again from a build before a change.
  if (const char* record = std::getenv("TAVREL_RECORD_UNCHANGED"); record != nullptr && *record != '\0') {
    std::ofstream(record, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, expected_text());
}

}  // namespace
}  // namespace tavrel::testing
