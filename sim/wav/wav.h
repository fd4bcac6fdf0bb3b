#pragma once
// A small RIFF/WAVE writer and reader shared by the stand-in host and the tests: tests make
// their sound fixtures with it (no binary fixture is committed), and the stand-in opens the
// same files the way REAPER would. Integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32
// and 64 bits, in plain and WAVE_FORMAT_EXTENSIBLE headers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrel::wav {

struct Spec {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  bool floating = false;    // IEEE float samples (bits 32 or 64)
  bool extensible = false;  // write a WAVE_FORMAT_EXTENSIBLE header
};

// One sample in -1..1 (clipped when written as integers) for a frame and a channel.
using Generator = std::function<double(std::uint64_t frame, unsigned channel)>;

// A sine at this frequency and amplitude, the same on every channel.
Generator sine(double hz, double amplitude, std::uint32_t sample_rate);

// Writes a whole file. Without a generator the samples are silence.
std::expected<void, std::string> write_wav(const std::filesystem::path& path, const Spec& spec, std::uint64_t frames,
                                           const Generator& generator = {});

// A mono 16-bit file of this many seconds (rounded to whole frames) holding a quiet sine.
std::expected<void, std::string> write_test_wav(const std::filesystem::path& path, double seconds,
                                                std::uint32_t sample_rate = 48000, std::uint16_t channels = 1);

struct Info {
  Spec spec;
  std::uint64_t frames = 0;       // whole frames present in the data chunk (a truncated file counts what is there)
  std::uint64_t data_offset = 0;  // of the first sample in the file
  std::uint32_t block_align = 0;  // bytes per frame
  double seconds() const { return spec.sample_rate == 0 ? 0.0 : static_cast<double>(frames) / spec.sample_rate; }
};

// Reads and checks the header: RIFF/WAVE with a "fmt " chunk before the "data" chunk.
std::expected<Info, std::string> read_wav_info(const std::filesystem::path& path);

// Reads up to count frames from first, interleaved, as floats in -1..1. Fewer at the end.
std::expected<std::vector<float>, std::string> read_frames(const std::filesystem::path& path, const Info& info,
                                                           std::uint64_t first, std::uint64_t count);

}  // namespace tavrel::wav
