#pragma once
// The stand-in's project render settings (GetSetProjectInfo numbers, GetSetProjectInfo_String
// texts) and its render command 42230.
//
// What it relies on about REAPER (doc = Cockos' SDK text, code = public scripts, unk = not
// verified, the stand-in then takes the choice that exposes mistakes):
// - RENDER_FILE is the folder and RENDER_PATTERN the file name without extension; REAPER adds
//   the format's extension (doc/code). A pattern may hold $wildcards (doc): the stand-in does
//   not expand them and records a fault instead.
// - 42230 renders with the current settings and returns when done (code). RENDER_SETTINGS &32
//   with RENDER_BOUNDSFLAG 4 renders each selected item within its own bounds, one file per
//   item (doc); names for several items are unk (here "-002", "-003" ... for the later ones).
//   Any other source or bounds is not modelled: a fault, nothing written.
// - RENDER_FORMAT is a base64 sink block whose first four bytes name the format ("evaw" =
//   WAV) and whose fifth byte is the WAV bit depth; a plain "evaw" means WAV with defaults
//   (doc/inf). REAPER writes 24-bit WAV as the 7 bytes "evaw", 24, 0, 1 (code); what it does
//   with a shorter block is not verified (the SDK's sample sink ignores it and uses its
//   defaults): a block shorter than 7 bytes is a fault here, nothing written. A second format (RENDER_FORMAT2), adding the render to the project
//   (RENDER_ADDTOPROJ &1) and a file that exists already (REAPER asks before overwriting,
//   code) are faults. RENDER_TAILFLAG &16 adds a tail of RENDER_TAILMS to item renders (doc).
// - REAPER may write a copy of the project ("<file>.rpp"), a peak file and render_stats.html
//   beside the render (doc/code); RenderOptions says which. Whether 42230 adds an undo point
//   is unk: it adds none.
// - The audio is what the item plays, applied plainly: its part of the source through the
//   section layers (offsets, reversal), the play rate (nearest sample, no pitch change),
//   looping, item and take gain and fades, drawn linear whatever their shape. Take FX and
//   pitch are not applied; a take whose file is gone renders silence. A looping item repeats
//   its take's source at that source's own end: a section loops itself (its start and length,
//   doc: PCM_Source_GetSectionInfo), with a linear crossfade over its OVERLAP into its start
//   (how REAPER shapes that crossfade is unk; any overlap changes the samples at the seam).
// - Of the render's post-processing (RENDER_NORMALIZE, doc) peak normalizing (&1 with
//   (&14)==4, to RENDER_NORMALIZE_TARGET) and trimming leading silence (&16384, below
//   RENDER_TRIMSTART) are applied, both off with &(4<<16); a fresh project has both on, so that
//   a render that leaves them on shows in its file. RENDER_DITHER is kept but not applied.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/reaper_abi.h"

namespace reaper_sim {

class Model;

struct RenderOptions {
  bool project_copy = false;  // also "<render>.rpp"
  bool peaks = false;         // also "<render>.reapeaks"
  bool stats = false;         // also "render_stats.html"
  bool cancelled = false;     // the user cancels every render: no file at all
  // How long the modal progress window is up before the file is written (timers fire meanwhile).
  std::chrono::milliseconds progress{20};
};

// What an item plays, before the render's post-processing: interleaved samples in the format of
// the take's file (the render's bit depth aside).
struct ItemAudio {
  unsigned sample_rate = 48000;
  unsigned channels = 1;
  std::vector<double> samples;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

struct RenderSettings {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  bool operator==(const RenderSettings&) const = default;
};

class Renderer {
 public:
  explicit Renderer(Model& model) : model_(model) {}

  RenderOptions& options() { return options_; }
  // A project's settings, made with the stand-in's defaults on first use.
  RenderSettings& settings(ReaProject* project);
  int renders() const { return renders_; }
  const std::vector<std::string>& written() const { return written_; }  // every file a render wrote
  const RenderSettings& last_used() const { return last_used_; }        // what the last render ran with

  double GetSetProjectInfo(ReaProject* project, const char* desc, double value, bool is_set);
  bool GetSetProjectInfo_String(ReaProject* project, const char* desc, char* buffer, bool is_set);

  // Command 42230 in the current project.
  void render();

  // What the item plays over its length and `tail` seconds after it, as 42230 renders it.
  ItemAudio play(MediaItem* item, double tail = 0);

 private:
  Model& model_;
  RenderOptions options_;
  std::map<ReaProject*, RenderSettings> settings_;
  int renders_ = 0;
  std::vector<std::string> written_;
  RenderSettings last_used_;
};

}  // namespace reaper_sim
