// The shared WAV writer and reader, and the sources the stand-in opens from real files.
#include <cmath>

#include "sim_fixture.h"

namespace tavrel::testing {
namespace {

// One row of the format table. The tolerance is the largest difference allowed between a generated
// sample and the one read back, so it is wide for few bits (0.01 at 8 bits) and narrow for many.
struct FormatCase {
  const char* name;
  wav::Spec spec;
  double tolerance;
};
// GoogleTest finds this overload by the argument's type and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class WavFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormats, WrittenSamplesReadBack) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path path(dir / L"f.wav");
  const std::uint64_t frames = 1001;  // odd: 8-bit mono data needs a pad byte
  // The two channels differ in sign and in size, so swapped or doubled channels cannot pass. Both
  // peaks stay inside full scale, so clipping plays no part.
  const auto generator = [](std::uint64_t f, unsigned ch) { return (ch == 0 ? 0.5 : -0.75) * std::sin(f * 0.01); };
  ASSERT_TRUE(wav::write_wav(path, c.spec, frames, generator).has_value());
  const auto info = wav::read_wav_info(path);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->frames, frames);
  EXPECT_EQ(info->spec.sample_rate, c.spec.sample_rate);
  EXPECT_EQ(info->spec.channels, c.spec.channels);
  EXPECT_EQ(info->spec.bits, c.spec.bits);
  EXPECT_EQ(info->spec.floating, c.spec.floating);
  EXPECT_DOUBLE_EQ(info->seconds(), static_cast<double>(frames) / c.spec.sample_rate);
  const auto samples = wav::read_frames(path, *info, 990, 100);  // past the end: what is there
  ASSERT_TRUE(samples.has_value());
  // Of the 100 frames asked for from frame 990 on, a file of 1001 has 1001 - 990 = 11. The vector
  // counts samples, not frames, so stereo gives 22.
  ASSERT_EQ(samples->size(), 11u * c.spec.channels);
  for (std::uint64_t f = 0; f < 11; ++f) {
    for (unsigned ch = 0; ch < c.spec.channels; ++ch) {
      // Samples are interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7. The
      // generator takes the frame number within the file, hence 990 + f.
      EXPECT_NEAR((*samples)[f * c.spec.channels + ch], generator(990 + f, ch), c.tolerance);
    }
  }
}

// The last flag of each spec is set in just the two cases named extensible, and the test does not
// compare it after reading. The names end up in the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, WavFormats,
                         ::testing::Values(FormatCase{"pcm8_mono", {22050, 1, 8, false, false}, 1.0 / 100},
                                           FormatCase{"pcm16_stereo", {44100, 2, 16, false, false}, 1.0 / 30000},
                                           FormatCase{"pcm24_stereo_extensible", {48000, 2, 24, false, true}, 1e-6},
                                           FormatCase{"pcm32_mono", {96000, 1, 32, false, false}, 1e-7},
                                           FormatCase{"float32_stereo", {48000, 2, 32, true, false}, 1e-7},
                                           FormatCase{"float64_mono_extensible", {44100, 1, 64, true, true}, 1e-7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavReader, RefusesWhatIsNotAWavFile) {
  TempDir dir;
  write_file(dir / L"text.wav", "just some text, long enough to look like a header");
  // The explicit length keeps the NUL bytes, which would otherwise end the string after five
  // characters. The size field of 4 covers just "WAVE", so the header agrees with itself and no
  // chunk follows.
  const std::string riff_without_data("RIFF\x04\x00\x00\x00WAVE", 12);
  write_file(dir / L"nodata.wav", riff_without_data);
  for (const std::wstring name : {L"text.wav", L"nodata.wav", L"missing.wav", L""}) {
    EXPECT_FALSE(wav::read_wav_info(std::filesystem::path(dir / name)).has_value()) << narrow(name);
  }
}

using Sources = SimTest;

TEST_F(Sources, HaveTheLengthOfTheFileAndNullWhenNoWavCanBeMade) {
  start();
  wav::Spec spec{44100, 2, 24, false, false};
  // 66150 frames at 44100 per second make the 1.5 seconds expected below.
  ASSERT_TRUE(wav::write_wav(std::filesystem::path(dir_ / L"long.wav"), spec, 66150).has_value());
  PCM_source* source = api().PCM_Source_CreateFromFile(narrow(dir_ / L"long.wav").c_str());
  ASSERT_NE(source, nullptr);
  // Starts as true, so the call has to write false for the check to pass: the length is in
  // seconds, not quarter notes.
  bool qn = true;
  EXPECT_DOUBLE_EQ(api().GetMediaSourceLength(source, &qn), 1.5);
  EXPECT_FALSE(qn);
  std::string name(4096, '\0');
  api().GetMediaSourceFileName(source, name.data(), 4096);
  // The string stays 4096 characters long whatever was written, so c_str() is needed to compare
  // only up to the first NUL.
  EXPECT_EQ(name.c_str(), narrow(dir_ / L"long.wav"));
  EXPECT_EQ(model().live_sources(), 1);
  api().PCM_Source_Destroy(source);
  EXPECT_EQ(model().live_sources(), 0);

  write_file(dir_ / L"notes.txt", "text");
  write_file(dir_ / L"broken.wav", "RIFF....WAVEjunk");
  CreateDirectoryW((dir_ / L"folder.wav").c_str(), nullptr);
  (void)wav(L"sound.flac", 1.0);  // a real WAV under another extension
  // Extension and content both count: broken.wav has the right extension without a usable WAV
  // inside, sound.flac the reverse.
  for (const std::wstring name : {L"notes.txt", L"broken.wav", L"folder.wav", L"missing.wav", L"sound.flac"}) {
    EXPECT_EQ(api().PCM_Source_CreateFromFile(narrow(dir_ / name).c_str()), nullptr) << narrow(name);
  }
  // The refused files must not leave a half-made source in the count either.
  EXPECT_EQ(model().live_sources(), 0);
}

TEST_F(Sources, MissingWavIsOfflineWhenAskedFor) {
  // With this option a missing .wav gives a source of length 0 instead of null. gone.txt still
  // gives null, so the extension is looked at even for a file that does not exist.
  options_.model.offline_missing = true;
  start();
  PCM_source* source = api().PCM_Source_CreateFromFile(narrow(dir_ / L"gone.wav").c_str());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(api().GetMediaSourceLength(source, nullptr), 0.0);
  EXPECT_EQ(api().PCM_Source_BuildPeaks(source, 0), 0);
  EXPECT_EQ(api().PCM_Source_CreateFromFile(narrow(dir_ / L"gone.txt").c_str()), nullptr);
  api().PCM_Source_Destroy(source);
}

TEST_F(Sources, DestroyingATakesSourceOrTwiceIsAFault) {
  start();
  const std::string file = wav(L"a.wav", 1.0);
  MediaItem* item = item_with(add_track(), file, 0);
  PCM_source* owned = api().GetMediaItemTake_Source(api().GetActiveTake(item));
  api().PCM_Source_Destroy(owned);
  PCM_source* mine = api().PCM_Source_CreateFromFile(file.c_str());
  api().PCM_Source_Destroy(mine);
  api().PCM_Source_Destroy(mine);
  ASSERT_EQ(model().faults().size(), 2u);
  EXPECT_TRUE(model().faults()[0].starts_with("PCM_Source_Destroy: the source belongs to a take"));
  EXPECT_TRUE(model().faults()[1].find("no longer exists") != std::string::npos) << model().faults()[1];
  EXPECT_EQ(model().live_sources(), 1);  // the take's, still in place
  model().clear_faults();
}

}  // namespace
}  // namespace tavrel::testing
