// What an item plays after a send, judged by what the stand-in renders for it (as command 42230
// renders an item) and compared sample by sample with the part of the file that was sent: a bed
// looped over the time selection, and a sound swapped into a selected item as a new take or as
// its active take's new source.
#include <future>

#include "extension_fixture.h"
#include "ops/send.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t kRate = 8000;

class WhatPlays : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.model.media_dir = narrow(*temp_ / L"media");
    options_.model.default_fades = false;
    // REAPER may loop new items' sources by default: a swap must not rely on it being off.
    options_.model.new_items_loop = true;
  }

  // A file of this many seconds whose every sample differs from its neighbours, so that an
  // offset or a wrap by even one sample shows. Its samples as the stand-in reads them.
  std::vector<float> noise(std::wstring_view name, double seconds, unsigned seed) {
    const std::wstring path = *temp_ / name;
    const auto frames = static_cast<std::uint64_t>(seconds * kRate);
    EXPECT_TRUE(wav::write_wav(std::filesystem::path(path), {.sample_rate = kRate, .channels = 1, .bits = 16}, frames,
                               [seed](std::uint64_t n, unsigned) {
                                 return static_cast<double>((n * 7919 + seed * 104729) % 2003) / 1002.0 - 1.0;
                               })
                    .has_value());
    const auto info = wav::read_wav_info(path);
    files_[std::wstring(name)] = narrow(path);
    return wav::read_frames(path, *info, 0, info->frames).value_or(std::vector<float>{});
  }
  const std::string& file(std::wstring_view name) { return files_.at(std::wstring(name)); }

  json send(const json& payload) {
    auto answer = std::async(std::launch::async, [payload] { return ops::run_send(payload); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
  void time_selection(double start, double end) {
    host().model().GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  }
  MediaItem* item(int index) { return host().model().GetMediaItem(nullptr, index); }
  std::vector<double> plays(int index) { return host().renderer().play(item(index)).samples; }
  double value(int index, const char* key) { return host().model().GetMediaItemInfo_Value(item(index), key); }
  double take_value(int index, const char* key) {
    return host().model().GetMediaItemTakeInfo_Value(host().model().GetActiveTake(item(index)), key);
  }

  // The samples [first, first + count) of a file, wrapping into [first, first + period) when
  // period is given, as doubles.
  static std::vector<double> part(const std::vector<float>& file, std::size_t first, std::size_t count,
                                  std::size_t period = 0) {
    std::vector<double> out;
    for (std::size_t n = 0; n < count; ++n) out.push_back(file[first + (period ? n % period : n)]);
    return out;
  }

  // A user's item, as REAPER makes one from a file: on its own track at `position`, as long as
  // the file, looping its source (the preference this host runs with).
  void user_item(const std::string& path, double position, double length) {
    const std::string items =
        json::array({{{"track", 0}, {"position", position}, {"length", length}, {"file", path}, {"loop", true},
                      {"selected", true}}})
            .dump();
    ASSERT_EQ(host().model().insert_items(items, "user"), "");
  }

 private:
  std::map<std::wstring, std::string> files_;
};

// 1 s to 2 s of a 4 s file looped over a 3 s time selection: the second, three times.
TEST_F(WhatPlays, ALoopRepeatsExactlyThePartThatWasSent) {
  ASSERT_EQ(load(), 1);
  const std::vector<float> rain = noise(L"rain.wav", 4.0, 1);
  const std::vector<float> wind = noise(L"wind.wav", 2.0, 2);
  time_selection(10.0, 13.0);
  const json answer =
      send({{"items",
             {{{"path", file(L"rain.wav")}, {"start_s", 1.0}, {"end_s", 2.0},
               {"segments", {{{"start_s", 1.25}, {"end_s", 1.5}}}}},
              {{"path", file(L"wind.wav")}}}},
            {"options", {{"time_selection", "loop"}}}});
  EXPECT_EQ(answer["placed"], 2) << answer;
  EXPECT_EQ(answer["warnings"],
            json({"rain.wav: looped as one part; its silence-stripped segments were not used for the loop"}));

  EXPECT_EQ(plays(0), part(rain, 8000, 24000, 8000)) << "the part, again and again";
  EXPECT_EQ(plays(1), part(wind, 0, 24000, 16000)) << "a whole file loops as it is";
  EXPECT_EQ(value(0, "D_LENGTH"), 3.0);
  EXPECT_EQ(value(0, "B_LOOPSRC"), 1.0);
}

// A sound swapped into a user's item plays once and never past its part, whatever the item's
// length was; shorter than the item, the item is shortened to it.
TEST_F(WhatPlays, ASwappedSoundPlaysOnceAndNeverPastItsPart) {
  const std::vector<float> door = noise(L"door.wav", 4.0, 3);
  const std::vector<float> old = noise(L"old.wav", 6.0, 4);
  struct Case {
    const char* mode;
    double item_length;  // the user's item, on the 6 s file
    double length;       // the item after the swap
  };
  // The part sent is 1.0 to 3.0 of the door (2 s): shorter, longer and as long as the item.
  const Case cases[] = {{"replace_source", 3.0, 2.0}, {"replace_source", 1.5, 1.5}, {"replace_source", 2.0, 2.0},
                        {"new_take", 3.0, 2.0},       {"new_take", 1.5, 1.5}};
  ASSERT_EQ(load(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " into an item of " + std::to_string(c.item_length) + " s");
    host().model().SelectAllMediaItems(nullptr, false);
    const int index = host().model().CountMediaItems(nullptr);
    user_item(file(L"old.wav"), 10.0 * (index + 1), c.item_length);
    const json answer = send({{"items", {{{"path", file(L"door.wav")}, {"start_s", 1.0}, {"end_s", 3.0}}}},
                              {"options", {{"mode", c.mode}}}});
    ASSERT_EQ(answer["placed"], 1) << answer;
    EXPECT_EQ(value(index, "D_LENGTH"), c.length);
    EXPECT_EQ(value(index, "B_LOOPSRC"), 0.0) << "the item did not repeat its old sound";
    EXPECT_EQ(plays(index), part(door, 8000, static_cast<std::size_t>(c.length * kRate)));
  }
}

// A bed the user looped goes on looping, now just the new sound's part, for as long as it was.
TEST_F(WhatPlays, ASoundSwappedIntoALoopingItemLoopsItsPart) {
  ASSERT_EQ(load(), 1);
  const std::vector<float> rain = noise(L"rain.wav", 4.0, 5);
  noise(L"bed.wav", 2.0, 6);
  user_item(file(L"bed.wav"), 0.0, 5.0);  // a 2 s file looped over 5 s
  const json answer = send({{"items", {{{"path", file(L"rain.wav")}, {"start_s", 1.0}, {"end_s", 2.0}}}},
                            {"options", {{"mode", "replace_source"}}}});
  ASSERT_EQ(answer["placed"], 1) << answer;
  EXPECT_EQ(value(0, "D_LENGTH"), 5.0);
  EXPECT_EQ(value(0, "B_LOOPSRC"), 1.0);
  EXPECT_EQ(plays(0), part(rain, 8000, 40000, 8000));
}

// What the user set on the take whose source is replaced stays unless the sound says otherwise;
// the polarity stays in every case.
TEST_F(WhatPlays, ReplacingASourceKeepsTheUsersGainPitchAndPolarity) {
  ASSERT_EQ(load(), 1);
  noise(L"a.wav", 1.0, 7);
  noise(L"old.wav", 1.0, 8);
  user_item(file(L"old.wav"), 0.0, 1.0);
  MediaItem_Take* take = host().model().GetActiveTake(item(0));
  host().model().SetMediaItemTakeInfo_Value(take, "D_VOL", -0.5);
  host().model().SetMediaItemTakeInfo_Value(take, "D_PITCH", 3.0);
  host().model().SetMediaItemTakeInfo_Value(take, "B_PPITCH", 1);

  ASSERT_EQ(send({{"items", {{{"path", file(L"a.wav")}}}}, {"options", {{"mode", "replace_source"}}}})["placed"], 1);
  EXPECT_EQ(take_value(0, "D_VOL"), -0.5);
  EXPECT_EQ(take_value(0, "D_PITCH"), 3.0);
  EXPECT_EQ(take_value(0, "B_PPITCH"), 1.0);

  ASSERT_EQ(send({{"items", {{{"path", file(L"a.wav")}, {"gain_db", -6.0}, {"pitch_semitones", -2}, {"preserve_pitch", false}}}},
                  {"options", {{"mode", "replace_source"}}}})["placed"],
            1);
  EXPECT_NEAR(take_value(0, "D_VOL"), -0.501187, 1e-6) << "the gain sent, the polarity kept";
  EXPECT_EQ(take_value(0, "D_PITCH"), -2.0);
  EXPECT_EQ(take_value(0, "B_PPITCH"), 0.0);
}

}  // namespace
}  // namespace tavrel::testing
