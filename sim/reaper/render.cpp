#include "render.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "model.h"
#include "support/win_text.h"
#include "wav.h"

namespace reaper_sim {
namespace {

std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(tavrel::support::widen(utf8)); }

std::string text(const char* p) { return p != nullptr ? p : ""; }

// RENDER_NORMALIZE bits (doc).
constexpr int kNormalize = 1;
constexpr int kPeakNormalize = kNormalize | 4;
constexpr int kNormalizeMode = 14;
constexpr int kTrimStart = 16384;
constexpr int kNoPostProcessing = 4 << 16;
constexpr std::size_t kWholeWavBlock = 7;

// Values a fresh project holds in the stand-in: none of them the ones a render for an item
// needs, so that a caller that forgets to set one (or to put one back) shows.
RenderSettings defaults() {
  RenderSettings s;
  s.numbers = {{"RENDER_SETTINGS", 0},
               {"RENDER_BOUNDSFLAG", 1},
               {"RENDER_STARTPOS", 0},
               {"RENDER_ENDPOS", 0},
               {"RENDER_ADDTOPROJ", 0},
               {"RENDER_TAILFLAG", 18},
               {"RENDER_TAILMS", 1000},
               {"RENDER_SRATE", 0},
               {"RENDER_CHANNELS", 2},
               {"RENDER_NORMALIZE", kPeakNormalize | kTrimStart},
               {"RENDER_NORMALIZE_TARGET", 1.0},
               {"RENDER_TRIMSTART", 0.01},
               {"RENDER_DITHER", 3}};
  s.texts = {{"RENDER_FILE", ""},
             {"RENDER_PATTERN", "$project"},
             {"RENDER_FORMAT", "ZXZhdxAAAQ=="},  // 16-bit WAV
             {"RENDER_FORMAT2", ""}};
  return s;
}

std::optional<std::string> base64_decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : in) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The WAV bit depth a format block asks for; nothing for a format the stand-in cannot write.
std::optional<int> wav_bits(const std::string& format) {
  if (format == "evaw") return 24;
  const auto block = base64_decode(format);
  if (!block || block->size() < kWholeWavBlock || block->substr(0, 4) != "evaw") return std::nullopt;
  const int bits = static_cast<unsigned char>((*block)[4]);
  if (bits != 16 && bits != 24) return std::nullopt;
  return bits;
}

// The take's source as layers down to the file.
struct Layer {
  double offset, length;
  bool reversed;
};
struct Chain {
  std::vector<Layer> layers;  // outermost first
  std::string file;
  double take_source_length = 0;
};

Chain chain_of(Model& m, PCM_source* source) {
  Chain chain;
  chain.take_source_length = m.GetMediaSourceLength(source, nullptr);
  while (PCM_source* parent = m.GetMediaSourceParent(source)) {
    Layer layer{};
    m.PCM_Source_GetSectionInfo(source, &layer.offset, &layer.length, &layer.reversed);
    chain.layers.push_back(layer);
    source = parent;
  }
  char name[4096] = {};
  m.GetMediaSourceFileName(source, name, sizeof name);
  chain.file = name;
  return chain;
}

void write_text_file(const std::string& path, const std::string& content) {
  std::ofstream(fs_path(path), std::ios::binary) << content;
}

}  // namespace

RenderSettings& Renderer::settings(ReaProject* project) {
  if (project == nullptr) project = model_.current_project();
  auto it = settings_.find(project);
  if (it == settings_.end()) it = settings_.emplace(project, defaults()).first;
  return it->second;
}

// Returns the value (doc); an unknown name reads 0 and sets nothing.
double Renderer::GetSetProjectInfo(ReaProject* project, const char* desc, double value, bool is_set) {
  RenderSettings& s = settings(project);
  const auto it = s.numbers.find(text(desc));
  if (it == s.numbers.end()) {
    model_.fault("GetSetProjectInfo: the stand-in does not know " + text(desc));
    return 0;
  }
  if (is_set) it->second = value;
  return it->second;
}

// Getting writes the text and its NUL into a buffer whose size REAPER is not told (NeedBig).
bool Renderer::GetSetProjectInfo_String(ReaProject* project, const char* desc, char* buffer, bool is_set) {
  if (text(desc).starts_with("MARKER_GUID:")) {
    return model_.options().marker_guid_key && model_.marker_guid(project, text(desc).substr(12), buffer, is_set);
  }
  RenderSettings& s = settings(project);
  const auto it = s.texts.find(text(desc));
  if (it == s.texts.end() || buffer == nullptr) {
    model_.fault("GetSetProjectInfo_String: the stand-in does not know " + text(desc));
    return false;
  }
  if (is_set) {
    it->second = buffer;
  } else {
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  }
  return true;
}

ItemAudio Renderer::play(MediaItem* item, double tail) {
  Model& m = model_;
  ItemAudio audio;
  const double length = m.GetMediaItemInfo_Value(item, "D_LENGTH");
  const double fade_in = m.GetMediaItemInfo_Value(item, "D_FADEINLEN");
  const double fade_out = m.GetMediaItemInfo_Value(item, "D_FADEOUTLEN");
  const bool loop = m.GetMediaItemInfo_Value(item, "B_LOOPSRC") > 0.5;
  double gain = m.GetMediaItemInfo_Value(item, "D_VOL");

  std::vector<float> samples;
  tavrel::wav::Info info;
  Chain chain;
  double start_offset = 0, rate = 1, overlap = 0;
  MediaItem_Take* take = m.GetActiveTake(item);
  const bool has_audio = take != nullptr && !m.TakeIsMIDI(take) && m.GetMediaItemTake_Source(take) != nullptr;
  if (has_audio) {
    PCM_source* source = m.GetMediaItemTake_Source(take);
    chain = chain_of(m, source);
    overlap = m.section_overlap(source);
    start_offset = m.GetMediaItemTakeInfo_Value(take, "D_STARTOFFS");
    rate = m.GetMediaItemTakeInfo_Value(take, "D_PLAYRATE");
    gain *= m.GetMediaItemTakeInfo_Value(take, "D_VOL");
    if (auto read = tavrel::wav::read_wav_info(fs_path(chain.file))) {
      info = *read;
      audio.sample_rate = info.spec.sample_rate;
      audio.channels = info.spec.channels;
      samples = tavrel::wav::read_frames(fs_path(chain.file), info, 0, info.frames).value_or(std::vector<float>{});
    }
  }
  const double rate_hz = audio.sample_rate;
  const double period = chain.take_source_length;
  // A sample at time t of the take's source, through its layers down to the file.
  const auto source_sample = [&](double t, unsigned channel) -> double {
    bool reversed = false;
    for (const Layer& layer : chain.layers) {
      if (t < 0 || t >= layer.length) return 0.0;
      t = layer.reversed ? layer.offset + layer.length - t : layer.offset + t;
      reversed = reversed != layer.reversed;
    }
    const double x = t * info.spec.sample_rate;
    const auto frame = static_cast<std::int64_t>(reversed ? std::ceil(x - 1e-6) - 1 : std::floor(x + 1e-6));
    if (frame < 0 || static_cast<std::uint64_t>(frame) >= info.frames) return 0.0;
    return samples[static_cast<std::size_t>(frame) * audio.channels + channel];
  };
  const auto sample = [&](std::uint64_t n, unsigned channel) -> double {
    if (samples.empty() || rate <= 0) return 0.0;
    const double at = static_cast<double>(n) / rate_hz;  // item time
    if (at >= length) return 0.0;                        // the tail
    double t = start_offset + at * rate;                 // time in the take's source
    double value = 0;
    if (loop && period > 0) {
      t = std::fmod(t, period);
      if (t < 0) t += period;
      const double seam = period - overlap;
      if (overlap > 0 && overlap < period && t >= seam) {  // crossfading into the start
        const double w = (t - seam) / overlap;
        value = (1 - w) * source_sample(t, channel) + w * source_sample(t - seam, channel);
      } else {
        value = source_sample(t, channel);
      }
    } else {
      value = source_sample(t, channel);
    }
    double g = gain;
    if (fade_in > 0 && at < fade_in) g *= at / fade_in;
    if (fade_out > 0 && at > length - fade_out) g *= (length - at) / fade_out;
    return value * g;
  };
  const auto frames = static_cast<std::uint64_t>(std::llround((length + tail) * rate_hz));
  audio.samples.resize(static_cast<std::size_t>(frames) * audio.channels);
  for (std::uint64_t n = 0; n < frames; ++n) {
    for (unsigned c = 0; c < audio.channels; ++c) {
      audio.samples[static_cast<std::size_t>(n) * audio.channels + c] = sample(n, c);
    }
  }
  return audio;
}

void Renderer::render() {
  ++renders_;
  Model& m = model_;
  const RenderSettings s = settings(nullptr);
  last_used_ = s;
  if (options_.cancelled) return;
  const auto number = [&](const char* name) { return s.numbers.at(name); };
  const auto texts = [&](const char* name) { return s.texts.at(name); };
  if ((static_cast<int>(number("RENDER_SETTINGS")) & 32) == 0 || number("RENDER_BOUNDSFLAG") != 4) {
    m.fault("render: the stand-in renders only selected items within their own bounds");
    return;
  }
  const auto bits = wav_bits(texts("RENDER_FORMAT"));
  if (!bits) {
    return m.fault("render: the stand-in writes only 16- and 24-bit WAV from a whole format block, not " +
                   texts("RENDER_FORMAT"));
  }
  const int post = static_cast<int>(number("RENDER_NORMALIZE"));
  const bool processing = (post & kNoPostProcessing) == 0;
  const bool peak_normalize = processing && (post & kNormalize) != 0 && (post & kNormalizeMode) == 4;
  const bool trim_start = processing && (post & kTrimStart) != 0;
  if (!texts("RENDER_FORMAT2").empty()) return m.fault("render: a second render format is not modelled");
  if ((static_cast<int>(number("RENDER_ADDTOPROJ")) & 1) != 0) {
    return m.fault("render: adding the render to the project is not modelled");
  }
  const std::string pattern = texts("RENDER_PATTERN");
  if (pattern.find('$') != std::string::npos) return m.fault("render: wildcards are not expanded: " + pattern);
  const std::string folder = texts("RENDER_FILE");
  const double tail = (static_cast<int>(number("RENDER_TAILFLAG")) & 16) != 0 ? number("RENDER_TAILMS") / 1000 : 0;
  std::error_code ec;
  std::filesystem::create_directories(fs_path(folder), ec);

  const int count = m.CountSelectedMediaItems(nullptr);
  for (int index = 0; index < count; ++index) {
    MediaItem* item = m.GetSelectedMediaItem(nullptr, index);
    const std::string name = pattern + (index == 0 ? "" : "-" + std::to_string(1000 + index + 1).substr(1)) + ".wav";
    const std::string path = folder + "\\" + name;
    if (std::filesystem::exists(fs_path(path), ec)) {
      m.fault("render: " + path + " exists; REAPER would ask before overwriting it");
      continue;
    }
    tavrel::wav::Spec spec;
    spec.bits = static_cast<std::uint16_t>(*bits);
    const ItemAudio audio = play(item, tail);
    spec.sample_rate = audio.sample_rate;
    spec.channels = static_cast<std::uint16_t>(audio.channels);
    const std::vector<double>& out = audio.samples;
    std::size_t first = 0;
    if (trim_start) {
      const double threshold = number("RENDER_TRIMSTART");
      while (first < out.size() && std::abs(out[first]) <= threshold) ++first;
      first -= first % spec.channels;
    }
    double gain_after = 1.0;
    if (peak_normalize) {
      double peak = 0;
      for (const double v : out) peak = std::max(peak, std::abs(v));
      if (peak > 0) gain_after = number("RENDER_NORMALIZE_TARGET") / peak;
    }
    const auto kept = (out.size() - first) / spec.channels;
    const auto processed = [&](std::uint64_t n, unsigned c) {
      return out[first + static_cast<std::size_t>(n) * spec.channels + c] * gain_after;
    };
    if (!tavrel::wav::write_wav(fs_path(path), spec, kept, processed)) {
      m.fault("render: cannot write " + path);
      continue;
    }
    written_.push_back(path);
    if (options_.project_copy) write_text_file(path + ".rpp", "<REAPER_PROJECT\n>\n");
    if (options_.peaks) write_text_file(path + ".reapeaks", "SIMPEAKS");
  }
  if (options_.stats && count > 0) write_text_file(folder + "\\render_stats.html", "<html></html>\n");
}

}  // namespace reaper_sim
