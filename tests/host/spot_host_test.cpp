// The loudness step inside the stand-in host, in process, where the test sees how often
// CalculateNormalization measured: a part of a file is measured once per request.
#include <future>

#include "extension_fixture.h"
#include "ops/send.h"
#include "wav.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SpotHostTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    options_.automatic_timers = false;
    options_.model.media_dir = narrow(*temp_ / L"media");
  }
  json send(const json& payload) {
    auto answer = std::async(std::launch::async, [payload] { return ops::run_send(payload); });
    EXPECT_TRUE(host().pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s));
    return json::parse(answer.get());
  }
};

TEST_F(SpotHostTest, APartOfAFileIsMeasuredOncePerRequest) {
  ASSERT_EQ(load(), 1);
  const std::wstring path = *temp_ / L"step.wav";
  ASSERT_TRUE(wav::write_test_wav(std::filesystem::path(path), 1.0, 8000).has_value());
  const json step = {{"path", narrow(path)}, {"loudness", {{"measure", "peak"}, {"target", -6}}}};
  const json other_part = {{"path", narrow(path)}, {"start_s", 0.5}, {"loudness", {{"measure", "peak"}, {"target", -6}}}};
  // Four events, in order: two items of each part.
  double start = 0, end = 4;
  host().model().GetSet_LoopTimeRange2(nullptr, true, false, &start, &end, false);
  const int before = host().model().normalizations();
  EXPECT_EQ(send({{"items", {step, other_part}}, {"options", {{"at", {{"every_s", 1.0}}}}}})["placed"], 4);
  EXPECT_EQ(host().model().normalizations() - before, 2) << "two parts, four items";
  EXPECT_EQ(send({{"items", {step}}, {"options", {{"at", {{"every_s", 2.0}}}}}})["placed"], 2);
  EXPECT_EQ(host().model().normalizations() - before, 3) << "a new request measures again";
}

}  // namespace
}  // namespace tavrel::testing
