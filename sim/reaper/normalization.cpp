// CalculateNormalization: the source's samples measured for real (loudness.h).
//
// Relied on (doc = the SDK's text, unk = not verified): normalizeTo 0 LUFS-I, 1 RMS-I, 2 peak,
// 3 true peak, 4 LUFS-M max, 5 LUFS-S max; normalizeTarget in dBFS or LUFS; normalizeStart and
// normalizeEnd bound the part of the source measured, both 0 meaning all of it (doc). What it
// returns is "the normalize adjustment": the gain factor (not dB) that brings the part to the
// target (inf, from how REAPER's own normalize uses it), so a part 6 dB below the target gives
// about 2. For a part that measures silent (no sample above 0, every block gated out, shorter
// than the measure's window) it returns +infinity, and 0 for a source without audio (MIDI, an
// offline file, a take's empty placeholder): both unk, both what a caller must not apply.
// The part is read through the source's section layers (offset, reversal) at the file's rate.
#include <cmath>
#include <limits>

#include "loudness.h"
#include "model_objects.h"
#include "support/win_text.h"

namespace reaper_sim {

double Model::CalculateNormalization(PCM_source* src, int normalize_to, double target, double start, double end) {
  ++normalizations_;
  Source* source = live<Source>(src, "CalculateNormalization");
  if (source == nullptr) return 0;
  if (normalize_to < 0 || normalize_to > 5) {
    fault("CalculateNormalization: normalizeTo " + std::to_string(normalize_to) + " is none of REAPER's");
    return 0;
  }
  if (start == 0 && end == 0) end = source->length;

  // The layers from the take's source down to the file.
  struct Layer {
    double offset, length;
    bool reversed;
  };
  std::vector<Layer> layers;
  const Source* root = source;
  while (root->kind == SourceKind::Section && root->parent != nullptr) {
    layers.push_back({root->section_offset, root->section_length, root->reversed});
    root = root->parent;
  }
  if (root->kind != SourceKind::File || root->offline) return 0;
  const tavrel::wav::Info& info = root->wav;
  const std::filesystem::path file(tavrel::support::widen(root->file));
  auto samples = tavrel::wav::read_frames(file, info, 0, info.frames);
  if (!samples) return 0;

  loudness::Audio audio;
  audio.channels = info.spec.channels;
  audio.rate = info.spec.sample_rate;
  start = std::clamp(start, 0.0, source->length);
  end = std::clamp(end, start, source->length);
  const auto frames = static_cast<std::uint64_t>(std::llround((end - start) * audio.rate));
  audio.samples.reserve(static_cast<std::size_t>(frames) * audio.channels);
  for (std::uint64_t n = 0; n < frames; ++n) {
    double t = start + static_cast<double>(n) / audio.rate;
    bool reversed = false;
    bool inside = true;
    for (const Layer& layer : layers) {
      if (t < 0 || t >= layer.length) inside = false;
      t = layer.reversed ? layer.offset + layer.length - t : layer.offset + t;
      reversed = reversed != layer.reversed;
    }
    const double x = t * audio.rate;
    const auto frame = static_cast<std::int64_t>(reversed ? std::ceil(x - 1e-6) - 1 : std::floor(x + 1e-6));
    for (unsigned c = 0; c < audio.channels; ++c) {
      const bool there = inside && frame >= 0 && static_cast<std::uint64_t>(frame) < info.frames;
      audio.samples.push_back(there ? (*samples)[static_cast<std::size_t>(frame) * audio.channels + c] : 0.0f);
    }
  }
  const double level = loudness::level(audio, static_cast<loudness::Measure>(normalize_to));
  if (!std::isfinite(level)) return std::numeric_limits<double>::infinity();
  return std::pow(10.0, (target - level) / 20);
}

}  // namespace reaper_sim
