/*
 * Writes and reads RIFF/WAVE files through one Spec that describes the sample format. write_wav
 * builds the header in memory, then pulls samples from a Generator in blocks and passes them
 * through encode. Reading takes two steps: read_wav_info walks the chunks and returns an Info, and
 * read_frames uses that Info to seek straight to the wanted frames and decode them. valid_spec
 * guards both directions, so encode and decode handle just the sample sizes it admits. No file
 * stays open between calls.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace tavrel::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The tail of KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the first two bytes carry the format tag.
constexpr unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint16_t get_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are widened before shifting; as a plain int, a high byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// encode and decode pick their branch from bits without checking it again, so a new sample size
// must be added there as well as here.
bool valid_spec(const Spec& spec) {
  if (spec.sample_rate == 0 || spec.channels == 0) return false;
  if (spec.floating) return spec.bits == 32 || spec.bits == 64;
  return spec.bits == 8 || spec.bits == 16 || spec.bits == 24 || spec.bits == 32;
}

// Float samples are stored as they come, neither clipped nor checked for being finite; the limits
// below apply to integers.
void encode(double value, const Spec& spec, unsigned char* out) {
  if (spec.floating) {
    if (spec.bits == 32) {
      const float f = static_cast<float>(value);
      std::memcpy(out, &f, 4);
    } else {
      std::memcpy(out, &value, 8);
    }
    return;
  }
  // The finite test comes before the clamp, so an infinity becomes silence rather than full scale,
  // and NaN does not reach the rounding.
  const double clipped = std::clamp(std::isfinite(value) ? value : 0.0, -1.0, 1.0);
  if (spec.bits == 8) {  // unsigned, centred on 128
    out[0] = static_cast<unsigned char>(std::lround(clipped * 127.0) + 128);
    return;
  }
  // The scale is symmetric: for 16 bits it is 32767, so -1.0 gives -32767 and -32768 is not
  // produced. 0.25 gives 8191.75, rounded to 8192 and stored low byte first as 00 20.
  const double full = std::ldexp(1.0, spec.bits - 1) - 1.0;
  const auto v = static_cast<std::int64_t>(std::llround(clipped * full));
  for (int i = 0; i < spec.bits / 8; ++i) out[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

float decode(const unsigned char* in, const Spec& spec) {
  if (spec.floating) {
    if (spec.bits == 32) {
      float f;
      std::memcpy(&f, in, 4);
      return f;
    }
    double d;
    std::memcpy(&d, in, 8);
    return static_cast<float>(d);
  }
  // The divisor is 128 although encode multiplies by 127, which keeps byte 0 at exactly -1.0; a
  // written 1.0 becomes 255 and reads back as 127/128.
  if (spec.bits == 8) return static_cast<float>((static_cast<int>(in[0]) - 128) / 128.0);
  const int bytes = spec.bits / 8;
  std::uint64_t raw = 0;
  for (int i = 0; i < bytes; ++i) raw |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  // Sign-extend from the top bit of the sample.
  const int shift = 64 - spec.bits;
  // Moving the sample to the top of 64 bits puts its sign bit in place, and the signed shift back
  // copies that bit down. For 16 bits, 01 80 is 0x8001, which becomes -32767 and then about
  // -0.99997.
  const auto v = static_cast<std::int64_t>(raw << shift) >> shift;
  return static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, spec.bits - 1));
}

}  // namespace

Generator sine(double hz, double amplitude, std::uint32_t sample_rate) {
  // Captured by value because the returned function outlives the arguments. The phase comes from
  // the absolute frame number, so it needs no state and runs on smoothly across write_wav's
  // blocks.
  return [=](std::uint64_t frame, unsigned) {
    return amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / sample_rate);
  };
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path, const Spec& spec, std::uint64_t frames,
                                           const Generator& generator) {
  if (!valid_spec(spec)) return std::unexpected("unsupported sample format");
  const std::uint32_t bytes_per_sample = spec.bits / 8u;
  const std::uint32_t block_align = bytes_per_sample * spec.channels;
  const std::uint64_t data_size = frames * block_align;
  const std::uint32_t fmt_size = spec.extensible ? 40 : 16;
  // Counts everything after the first 8 bytes of the file: "WAVE", the fmt chunk, the data chunk
  // and its pad byte. One second of mono 16-bit sound at 48000 Hz gives 4 + 24 + 8 + 96000 =
  // 96036.
  const std::uint64_t riff_size = 4 + (8 + fmt_size) + (8 + data_size + (data_size & 1));
  // This and the format check come before the file is opened, so a refused call leaves an existing
  // file untouched.
  if (riff_size > 0xFFFFFFFFull) return std::unexpected("too long for a RIFF file");

  std::string header;
  header += "RIFF";
  put_u32(header, static_cast<std::uint32_t>(riff_size));
  header += "WAVEfmt ";
  put_u32(header, fmt_size);
  const std::uint16_t tag = spec.floating ? kFormatFloat : kFormatPcm;
  put_u16(header, spec.extensible ? kFormatExtensible : tag);
  put_u16(header, spec.channels);
  put_u32(header, spec.sample_rate);
  put_u32(header, spec.sample_rate * block_align);
  put_u16(header, static_cast<std::uint16_t>(block_align));
  put_u16(header, spec.bits);
  if (spec.extensible) {
    // These 22 bytes are the valid bits, the channel mask, the real format tag and the subtype
    // tail (2 + 4 + 2 + 14); with the 16 basic bytes and this size field they make the 40 of
    // fmt_size.
    put_u16(header, 22);         // extension size
    put_u16(header, spec.bits);  // valid bits
    put_u32(header, 0);          // channel mask: unspecified
    put_u16(header, tag);
    header.append(reinterpret_cast<const char*>(kSubtypeTail), sizeof kSubtypeTail);
  }
  header += "data";
  put_u32(header, static_cast<std::uint32_t>(data_size));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot create " + path.string());
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::vector<unsigned char> block(static_cast<std::size_t>(block_align) * 4096);
  // Working in blocks of 4096 frames keeps memory use independent of the file's length. The
  // generator is called in frame order and, within a frame, in channel order.
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t n = std::min<std::uint64_t>(4096, frames - done);
    unsigned char* p = block.data();
    for (std::uint64_t f = 0; f < n; ++f) {
      for (unsigned c = 0; c < spec.channels; ++c, p += bytes_per_sample) {
        encode(generator ? generator(done + f, c) : 0.0, spec, p);
      }
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * block_align));
    done += n;
  }
  // RIFF chunks start at even offsets. The pad byte is counted in the RIFF size but not in the
  // data chunk's own size.
  if (data_size & 1) out.put('\0');
  out.close();
  // Stream errors stick, so this one test after close covers the header, the blocks and the final
  // flush. A failure here can leave a partial file behind.
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<void, std::string> write_test_wav(const std::filesystem::path& path, double seconds,
                                                std::uint32_t sample_rate, std::uint16_t channels) {
  Spec spec;
  spec.sample_rate = sample_rate;
  spec.channels = channels;
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds * sample_rate));
  return write_wav(path, spec, frames, sine(440.0, 0.25, sample_rate));
}

std::expected<Info, std::string> read_wav_info(const std::filesystem::path& path) {
  std::error_code ec;
  // Asked first so that a folder gets its own message instead of a general failure to open.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected("a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open");
  in.seekg(0, std::ios::end);
  const auto file_size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::unexpected("not a RIFF/WAVE file");
  }
  Info info;
  bool have_fmt = false;
  std::uint64_t at = 12;
  for (;;) {
    unsigned char chunk[8];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) return std::unexpected("no data chunk");
    const std::uint32_t size = get_u32(chunk + 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return std::unexpected("short fmt chunk");
      // 64 bytes are enough for the fields used here, the last of which ends at byte 40; a longer
      // chunk is still skipped by its full declared size.
      std::vector<unsigned char> fmt(std::min<std::uint32_t>(size, 64));
      if (!in.read(reinterpret_cast<char*>(fmt.data()), static_cast<std::streamsize>(fmt.size()))) {
        return std::unexpected("short fmt chunk");
      }
      std::uint16_t tag = get_u16(fmt.data());
      info.spec.channels = get_u16(fmt.data() + 2);
      info.spec.sample_rate = get_u32(fmt.data() + 4);
      info.block_align = get_u16(fmt.data() + 12);
      info.spec.bits = get_u16(fmt.data() + 14);
      if (tag == kFormatExtensible) {
        if (fmt.size() < 40 || std::memcmp(fmt.data() + 26, kSubtypeTail, sizeof kSubtypeTail) != 0) {
          return std::unexpected("unknown extensible sub-format");
        }
        info.spec.extensible = true;
        // The outer tag just announces the extension; the real one sits at byte 24, so from here
        // both header kinds share the same checks.
        tag = get_u16(fmt.data() + 24);
      }
      if (tag != kFormatPcm && tag != kFormatFloat) return std::unexpected("not PCM or float samples");
      info.spec.floating = tag == kFormatFloat;
      // Passing this also means block_align is not zero, which the division into frames below
      // relies on.
      if (!valid_spec(info.spec) || info.block_align != info.spec.channels * (info.spec.bits / 8u)) {
        return std::unexpected("unsupported sample format");
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return std::unexpected("data before fmt");
      // A declared size larger than the file is cut to the bytes really there, and the division
      // below then drops a partial last frame.
      const std::uint64_t present = std::min<std::uint64_t>(size, file_size > body ? file_size - body : 0);
      info.data_offset = body;
      info.frames = present / info.block_align;
      return info;
    }
    // Unknown chunks are stepped over by their declared size rounded up to even: a size of 25
    // moves on 26 bytes. The sum is 64-bit, so a huge size cannot wrap round and loop.
    at = body + size + (size & 1);
    if (at >= file_size) return std::unexpected("no data chunk");
  }
}

std::expected<std::vector<float>, std::string> read_frames(const std::filesystem::path& path, const Info& info,
                                                           std::uint64_t first, std::uint64_t count) {
  std::vector<float> out;
  if (first >= info.frames) return out;
  // Subtracting first is safe after the check above and avoids first + count, which could overflow
  // for a very large count.
  count = std::min(count, info.frames - first);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open");
  std::vector<unsigned char> raw(static_cast<std::size_t>(count * info.block_align));
  in.seekg(static_cast<std::streamoff>(info.data_offset + first * info.block_align));
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
    return std::unexpected("cannot read");
  }
  const unsigned bytes = info.spec.bits / 8u;
  out.reserve(static_cast<std::size_t>(count) * info.spec.channels);
  // Steps by sample, not by frame, which leaves the channels interleaved. It relies on block_align
  // being a whole number of samples, as read_wav_info checks.
  for (std::size_t i = 0; i < raw.size(); i += bytes) out.push_back(decode(raw.data() + i, info.spec));
  return out;
}

}  // namespace tavrel::wav
