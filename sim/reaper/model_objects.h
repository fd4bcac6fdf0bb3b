#pragma once
// The live objects behind the opaque pointers the stand-in hands out. Internal to the model.
#include "model.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace reaper_sim {

// Copies a text into a caller's buffer of a known size, cut to fit, always terminated.
inline void copy_out(const std::string& value, char* buf, int size) {
  if (buf == nullptr || size <= 0) return;
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
}

struct Model::Source {
  SourceKind kind = SourceKind::File;
  std::string file;
  bool offline = false;
  tavrel::wav::Info wav;
  double length = 0;
  double section_offset = 0;
  double section_length = 0;
  double section_overlap = 0;
  bool reversed = false;
  Source* parent = nullptr;  // owned by this source
  // Who owns it: the caller (after PCM_Source_CreateFromFile), a take, or a section above it.
  Take* take = nullptr;
  Source* child = nullptr;
  bool alive = true;
};

struct Model::Take {
  TakeProps props;
  Source* source = nullptr;
  Item* item = nullptr;
  bool alive = true;
};

struct Model::Item {
  ItemProps props;
  std::vector<Take*> takes;
  Track* track = nullptr;
  bool alive = true;
};

struct Model::Track {
  std::string guid;
  std::string name;
  bool selected = false;
  int color = 0;
  std::map<std::string, std::string> ext;
  std::vector<Item*> items;  // in position order
  Project* project = nullptr;
  bool alive = true;
};

struct Model::Marker {
  MarkerState state;
  Project* project = nullptr;
  bool alive = true;
};

struct Model::Project {
  std::string file;
  std::string record_path;
  std::vector<Track*> tracks;
  double cursor = 0;
  double time_start = 0, time_end = 0;
  double loop_start = 0, loop_end = 0;
  double view_start = 0, view_end = kDefaultViewLength;  // the arrange view, seconds
  int view_top_track = 0;                                // its first visible track
  // states[0] is the state when the project was opened; states[k] the state saved with
  // undo point k, described by descriptions[k-1]. position is the state the project is in.
  std::vector<Snapshot> states;
  std::vector<std::string> descriptions;
  std::size_t position = 0;
  int state_count = 0;
  int open_blocks = 0;
  std::string undo_text;  // what Undo_CanUndo2 returned last (REAPER owns returned texts)
  std::vector<Marker*> markers;  // in position order
  TempoGrid grid;
  ExtState ext_state;
  double time_offset = 0;
  double frame_rate = 30;
  bool alive = true;
};

// Peak building for one file, shared by every source of that file (Cockos' sample source
// keeps builders in a per-file pool; code).
struct Model::Builder {
  std::string file;
  tavrel::wav::Info info;
  std::uint64_t next = 0;
  std::uint64_t step_frames = 0;
  std::vector<float> peaks;  // per block, per channel: max then min
};

template <>
Model::Project* Model::make<Model::Project>();
template <>
Model::Track* Model::make<Model::Track>();
template <>
Model::Item* Model::make<Model::Item>();
template <>
Model::Take* Model::make<Model::Take>();
template <>
Model::Source* Model::make<Model::Source>();

}  // namespace reaper_sim
