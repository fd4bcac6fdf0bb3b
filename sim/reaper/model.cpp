#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include "model_objects.h"
#include "support/win_text.h"

namespace reaper_sim {

using tavrel::support::widen;

namespace {

// Frames summarised by one min/max pair in the stand-in's .reapeaks files.
constexpr std::uint64_t kFramesPerPeak = 128;

std::string text(const char* p) { return p != nullptr ? p : ""; }

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && lower_ascii(s.substr(s.size() - suffix.size())) == suffix;
}

std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fs_path(path), ec);
}

bool valid_guid_text(const std::string& s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool absolute_windows_path(const std::string& p) {
  return (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
          (p[2] == '\\' || p[2] == '/')) ||
         p.starts_with("\\\\") || p.starts_with("//");
}

std::string folder_of(const std::string& file) {
  const auto cut = file.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

}  // namespace

bool SourceState::operator==(const SourceState& o) const {
  const bool parents_equal =
      (parent == nullptr && o.parent == nullptr) || (parent != nullptr && o.parent != nullptr && *parent == *o.parent);
  return kind == o.kind && file == o.file && offline == o.offline && length == o.length &&
         section_offset == o.section_offset && section_length == o.section_length &&
         section_overlap == o.section_overlap && reversed == o.reversed &&
         wav.frames == o.wav.frames && wav.spec.sample_rate == o.wav.spec.sample_rate && parents_equal;
}

// ---------------------------------------------------------------------------------------
// Object bookkeeping

Model::Model(ModelOptions options) : options_(std::move(options)) {
  std::random_device seed;
  guid_state_ = (static_cast<std::uint64_t>(seed()) << 32) ^ seed();
  add_project();
}

Model::~Model() = default;

#define SIM_STORE(Type, store, kind_value)                          \
  template <>                                                       \
  Model::Type* Model::make<Model::Type>() {                         \
    store.push_back(std::make_unique<Type>());                      \
    Type* object = store.back().get();                              \
    objects_.emplace(static_cast<const void*>(object), kind_value); \
    return object;                                                  \
  }
SIM_STORE(Project, project_store_, Kind::Project)
SIM_STORE(Track, track_store_, Kind::Track)
SIM_STORE(Item, item_store_, Kind::Item)
SIM_STORE(Take, take_store_, Kind::Take)
SIM_STORE(Source, source_store_, Kind::Source)
#undef SIM_STORE

// A null object is a misuse: REAPER documents no such tolerance, and what it does with one is
// not verified (unk). Only a project may be null (the current one, doc), and ValidatePtr2
// exists to be asked about any pointer.
template <class T>
T* Model::live(const void* pointer, const char* function) {
  run_before(function);
  Kind kind;
  const char* name;
  if constexpr (std::is_same_v<T, Project>) {
    kind = Kind::Project, name = "ReaProject*";
  } else if constexpr (std::is_same_v<T, Track>) {
    kind = Kind::Track, name = "MediaTrack*";
  } else if constexpr (std::is_same_v<T, Item>) {
    kind = Kind::Item, name = "MediaItem*";
  } else if constexpr (std::is_same_v<T, Take>) {
    kind = Kind::Take, name = "MediaItem_Take*";
  } else {
    kind = Kind::Source, name = "PCM_source*";
  }
  if (pointer == nullptr) {
    fault(std::string(function) + " was given a null " + name);
    return nullptr;
  }
  const auto it = objects_.find(pointer);
  if (it == objects_.end() || it->second != kind) {
    // REAPER would read through it and crash or corrupt the project.
    fault(std::string(function) + " was given a pointer that is not a " + name);
    return nullptr;
  }
  T* object = static_cast<T*>(const_cast<void*>(pointer));
  if (!object->alive) {
    fault(std::string(function) + " was given a " + name + " that no longer exists (deleted or undone)");
    return nullptr;
  }
  return object;
}
// Also checked outside this file (markers.cpp, normalization.cpp, model_library.cpp).
template Model::Project* Model::live<Model::Project>(const void*, const char*);
template Model::Track* Model::live<Model::Track>(const void*, const char*);
template Model::Take* Model::live<Model::Take>(const void*, const char*);
template Model::Source* Model::live<Model::Source>(const void*, const char*);

bool Model::known_alive(const void* pointer, Kind kind) const {
  const auto it = objects_.find(pointer);
  if (it == objects_.end() || it->second != kind) return false;
  void* p = const_cast<void*>(pointer);
  switch (kind) {
    case Kind::Project:
      return static_cast<Project*>(p)->alive;
    case Kind::Track:
      return static_cast<Track*>(p)->alive;
    case Kind::Item:
      return static_cast<Item*>(p)->alive;
    case Kind::Take:
      return static_cast<Take*>(p)->alive;
    case Kind::Source:
      return static_cast<Source*>(p)->alive;
  }
  return false;
}

bool Model::fails_now(const char* function) {
  const auto it = failing_.find(function);
  if (it == failing_.end()) return false;
  if (it->second-- > 0) return false;
  failing_.erase(it);
  return true;
}

void Model::run_before(const char* function) {
  const auto it = before_.find(function);
  if (it == before_.end() || it->second.first-- > 0) return;
  const std::function<void()> action = std::move(it->second.second);
  before_.erase(it);
  action();
}

void Model::throw_if_told(const char* function) {
  const auto it = throwing_.find(function);
  if (it == throwing_.end() || it->second-- > 0) return;
  throwing_.erase(it);
  throw std::runtime_error(std::string("stand-in failure in ") + function);
}

void Model::fault(std::string text) {
  std::fprintf(stderr, "reaper_sim: fault: %s\n", text.c_str());
  std::fflush(stderr);
  faults_.push_back(std::move(text));
}

Model::Project* Model::current() { return tabs_[current_tab_]; }

// NULL means the active project: stated for CountTracks, GetTrack, GetSelectedTrack,
// CountMediaItems and GetMediaItem, the usual convention elsewhere (doc/inf).
Model::Project* Model::project_or_current(ReaProject* proj, const char* function) {
  if (proj == nullptr) return current();
  return live<Project>(proj, function);
}

void Model::touch(Project* project) {
  if (project != nullptr) ++project->state_count;
}

Model::Project* Model::project_of(const Item* item) const {
  return item != nullptr && item->track != nullptr ? item->track->project : nullptr;
}

std::string Model::new_guid() {
  auto next = [this] {  // splitmix64
    std::uint64_t z = (guid_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const std::uint64_t a = next(), b = next();
  char out[40];
  std::snprintf(out, sizeof out, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return out;
}

void Model::kill_source(Source* source) {
  for (Source* s = source; s != nullptr; s = s->parent) s->alive = false;
}

void Model::kill_take(Take* take) {
  take->alive = false;
  if (take->source != nullptr) kill_source(take->source);
}

void Model::kill_item(Item* item) {
  item->alive = false;
  for (Take* take : item->takes) kill_take(take);
}

void Model::kill_track(Track* track) {
  track->alive = false;
  for (Item* item : track->items) kill_item(item);
}

void Model::kill_contents(Project* project) {
  for (Track* track : project->tracks) kill_track(track);
  project->tracks.clear();
  for (Marker* marker : project->markers) marker->alive = false;
  project->markers.clear();
  project->grid = {};
  project->ext_state.clear();
}

// Items on a track are kept in position order; items at the same position keep the order
// in which they came.
void Model::sort_items(Track* track) {
  std::stable_sort(track->items.begin(), track->items.end(),
                   [](const Item* a, const Item* b) { return a->props.position < b->props.position; });
}

// REAPER's item order over a project: track by track, then by position (inf).
std::vector<Model::Item*> Model::items_in_order(Project* project) {
  std::vector<Item*> out;
  if (project == nullptr) return out;
  for (Track* track : project->tracks) out.insert(out.end(), track->items.begin(), track->items.end());
  return out;
}

bool Model::source_in_use(const Source* source) const { return source->take != nullptr || source->child != nullptr; }

Model::Source* Model::copy_source(const Source* source) {
  Source* copy = make<Source>();
  Source* parent = source->parent != nullptr ? copy_source(source->parent) : nullptr;
  *copy = *source;
  copy->alive = true;
  copy->take = nullptr;
  copy->child = nullptr;
  copy->parent = parent;
  if (parent != nullptr) parent->child = copy;
  return copy;
}

// ---------------------------------------------------------------------------------------
// Snapshots: values out of live objects, and new live objects out of values.

SourceState Model::source_state(const Source* source) const {
  SourceState s;
  s.kind = source->kind;
  s.file = source->file;
  s.offline = source->offline;
  s.wav = source->wav;
  s.length = source->length;
  s.section_offset = source->section_offset;
  s.section_length = source->section_length;
  s.section_overlap = source->section_overlap;
  s.reversed = source->reversed;
  if (source->parent != nullptr) s.parent = std::make_shared<SourceState>(source_state(source->parent));
  return s;
}

TakeState Model::take_state(const Take* take) const {
  TakeState t{take->props, std::nullopt};
  if (take->source != nullptr) t.source = source_state(take->source);
  return t;
}

ItemState Model::item_state(const Item* item) const {
  ItemState s{item->props, {}};
  for (const Take* take : item->takes) s.takes.push_back(take_state(take));
  return s;
}

Snapshot Model::snapshot(const Project* project) const {
  Snapshot snap;
  for (const Track* track : project->tracks) {
    TrackState t{track->guid, track->name, track->selected, {}, track->color, track->ext};
    for (const Item* item : track->items) t.items.push_back(item_state(item));
    snap.tracks.push_back(std::move(t));
  }
  for (const Marker* marker : project->markers) snap.markers.push_back(marker->state);
  return snap;
}

// A source is made again from its file, as REAPER loads the state's source chunk: a file that
// has gone since gives an offline source (inf).
Model::Source* Model::build_source(const SourceState& state) {
  Source* source = make<Source>();
  source->kind = state.kind;
  source->file = state.file;
  source->offline = state.offline || (state.kind == SourceKind::File && !file_exists(state.file));
  source->wav = state.wav;
  source->length = state.length;
  source->section_offset = state.section_offset;
  source->section_length = state.section_length;
  source->section_overlap = state.section_overlap;
  source->reversed = state.reversed;
  if (state.parent != nullptr) {
    source->parent = build_source(*state.parent);
    source->parent->child = source;
  }
  return source;
}

Model::Take* Model::build_take(Item* item, const TakeState& state) {
  Take* take = make<Take>();
  take->props = state.props;
  take->item = item;
  if (state.source) {
    take->source = build_source(*state.source);
    take->source->take = take;
  }
  return take;
}

Model::Item* Model::build_item(Track* track, const ItemState& state) {
  Item* item = make<Item>();
  item->props = state.props;
  item->track = track;
  for (const TakeState& t : state.takes) item->takes.push_back(build_take(item, t));
  return item;
}

// Undo and redo load the state saved with a point. That state holds item and take GUIDs, so
// restored items keep their GUIDs (inf). Whether REAPER gives them new objects is not
// verified: items whose state differs from the one restored are rebuilt as new objects (new
// MediaItem*, MediaItem_Take* and PCM_source* pointers; the old ones fail ValidatePtr2), the
// choice that exposes an extension holding pointers across an undo. Unchanged items and every
// track that still exists keep their objects (extensions keep MediaTrack* across undo; inf).
void Model::restore(Project* project, const Snapshot& target) {
  std::map<std::string, Track*> tracks_by_guid;
  std::map<std::string, Item*> items_by_guid;
  for (Track* track : project->tracks) {
    tracks_by_guid[track->guid] = track;
    for (Item* item : track->items) items_by_guid[item->props.guid] = item;
  }
  std::vector<Track*> tracks;
  std::set<const Item*> kept;
  for (const TrackState& ts : target.tracks) {
    Track* track = nullptr;
    if (const auto it = tracks_by_guid.find(ts.guid); it != tracks_by_guid.end()) {
      track = it->second;
      tracks_by_guid.erase(it);
    } else {
      track = make<Track>();
      track->guid = ts.guid;
      track->project = project;
    }
    track->name = ts.name;
    track->selected = ts.selected;
    track->color = ts.color;
    track->ext = ts.ext;
    std::vector<Item*> items;
    for (const ItemState& is : ts.items) {
      const auto it = items_by_guid.find(is.props.guid);
      if (it != items_by_guid.end() && it->second->track == track && item_state(it->second) == is) {
        items.push_back(it->second);
        kept.insert(it->second);
      } else {
        items.push_back(build_item(track, is));
      }
    }
    for (Item* old : track->items) {
      if (!kept.contains(old)) kill_item(old);
    }
    track->items = std::move(items);
    tracks.push_back(track);
  }
  for (auto& [guid, track] : tracks_by_guid) kill_track(track);
  project->tracks = std::move(tracks);
  restore_markers(project, target.markers);
}

void Model::reset_history(Project* project) {
  project->states = {snapshot(project)};
  project->descriptions.clear();
  project->position = 0;
  project->open_blocks = 0;
}

// ---------------------------------------------------------------------------------------
// Test API

ReaProject* Model::current_project() { return reinterpret_cast<ReaProject*>(current()); }

ReaProject* Model::add_project() {
  Project* project = make<Project>();
  reset_history(project);
  tabs_.push_back(project);
  current_tab_ = tabs_.size() - 1;
  return reinterpret_cast<ReaProject*>(project);
}

void Model::set_current_project(ReaProject* proj) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (reinterpret_cast<ReaProject*>(tabs_[i]) == proj) current_tab_ = i;
  }
}

void Model::close_project(ReaProject* proj) {
  Project* project = live<Project>(proj, "close_project");
  if (project == nullptr) return;
  // A fresh project takes the last tab's place, as a new object: an extension that kept the old
  // pointer must not find it alive (inf: REAPER's "Close project" on the only tab).
  if (tabs_.size() == 1) add_project();
  kill_contents(project);
  project->alive = false;
  const auto it = std::find(tabs_.begin(), tabs_.end(), project);
  const auto index = static_cast<std::size_t>(it - tabs_.begin());
  tabs_.erase(it);
  if (current_tab_ >= index && current_tab_ > 0) --current_tab_;
}

void Model::set_record_path(ReaProject* proj, const std::string& path) {
  if (Project* project = project_or_current(proj, "set_record_path")) project->record_path = path;
}

void Model::set_state_count(ReaProject* proj, int count) {
  if (Project* project = project_or_current(proj, "set_state_count")) project->state_count = count;
}

std::vector<ReaProject*> Model::projects() {
  std::vector<ReaProject*> out;
  for (Project* p : tabs_) out.push_back(reinterpret_cast<ReaProject*>(p));
  return out;
}

ProjectState Model::state(ReaProject* proj) {
  ProjectState out;
  Project* project = project_or_current(proj, "state");
  if (project == nullptr) return out;
  out.pointer = reinterpret_cast<ReaProject*>(project);
  out.file = project->file;
  out.record_path = project->record_path;
  out.media_path = media_path(project);
  out.tracks = snapshot(project).tracks;
  out.cursor = project->cursor;
  out.time_start = project->time_start;
  out.time_end = project->time_end;
  out.loop_start = project->loop_start;
  out.loop_end = project->loop_end;
  out.view_start = project->view_start;
  out.view_end = project->view_end;
  out.view_top_track = project->view_top_track;
  out.undo_descriptions = project->descriptions;
  out.undo_position = static_cast<int>(project->position);
  out.state_count = project->state_count;
  out.open_blocks = project->open_blocks;
  for (const Marker* marker : project->markers) out.markers.push_back(marker->state);
  out.grid = project->grid;
  out.ext_state = project->ext_state;
  out.time_offset = project->time_offset;
  out.frame_rate = project->frame_rate;
  return out;
}

// Sources alive as objects a caller or a take holds; the parent inside a section is part of
// its section and not counted on its own.
int Model::live_sources() const {
  int n = 0;
  for (const auto& s : source_store_) n += s->alive && s->child == nullptr ? 1 : 0;
  return n;
}

// What REAPER does when a file goes while a source plays it is not documented (unk). The
// source stays the take's, names its file and keeps the length it read, but is offline: it
// builds no peaks and renders silence. Nothing the host functions give tells an offline source
// from an online one, so only the file system tells that the file is missing.
int Model::media_went_missing(const std::string& file) {
  int n = 0;
  const std::string key = lower_ascii(file);
  for (const auto& source : source_store_) {
    if (source->alive && source->kind == SourceKind::File && !source->offline && lower_ascii(source->file) == key) {
      source->offline = true;
      ++n;
    }
  }
  return n;
}

PeakStats Model::peak_stats(const std::string& file) const {
  const auto it = peak_stats_.find(file);
  return it == peak_stats_.end() ? PeakStats{} : it->second;
}

PCM_source* Model::make_section(PCM_source* parent_pointer, double offset, double length, bool reversed) {
  Source* parent = live<Source>(parent_pointer, "make_section");
  if (parent == nullptr || source_in_use(parent)) {
    fault("make_section: the parent must be a live source nobody else owns");
    return nullptr;
  }
  Source* section = make<Source>();
  section->kind = SourceKind::Section;
  section->section_offset = offset;
  section->section_length = length;
  section->reversed = reversed;
  section->length = length;
  section->parent = parent;
  parent->child = section;
  return reinterpret_cast<PCM_source*>(section);
}

double Model::section_overlap(PCM_source* section) {
  Source* source = live<Source>(section, "section_overlap");
  return source != nullptr && source->kind == SourceKind::Section ? source->section_overlap : 0.0;
}

PCM_source* Model::make_midi_source(double length_qn) {
  Source* source = make<Source>();
  source->kind = SourceKind::Midi;
  source->length = length_qn;
  return reinterpret_cast<PCM_source*>(source);
}

// ---------------------------------------------------------------------------------------
// Sources

// REAPER picks the source type by the file's extension and returns NULL when it cannot make
// a source (code). Which inputs give NULL is not documented (unk): the stand-in knows WAV
// only and gives NULL for a folder, an unreadable or malformed file and any other extension.
// REAPER can hold offline media, so a missing .wav may be an offline source of length 0;
// ModelOptions::offline_missing chooses that.
Model::Source* Model::open_file_source(const std::string& file, bool allow_offline) {
  if (ends_with_ci(file, ".mid") || ends_with_ci(file, ".midi")) return open_midi_file(file);
  if (file.empty() || !ends_with_ci(file, ".wav")) return nullptr;
  std::error_code ec;
  const auto path = fs_path(file);
  if (!std::filesystem::exists(path, ec)) {
    if (!allow_offline) return nullptr;
    Source* source = make<Source>();
    source->file = file;
    source->offline = true;
    return source;
  }
  const auto info = tavrel::wav::read_wav_info(path);
  if (!info) return nullptr;
  Source* source = make<Source>();
  source->file = file;
  source->wav = *info;
  source->length = info->seconds();
  return source;
}

// A MIDI file follows REAPER's preference "import as in-project MIDI" (doc); the stand-in takes
// it as on, so the source is beat-based: its length is in quarter notes (lengthIsQN true) and it
// has no file name. The length is not read from the file: 8 quarter notes for any file that
// starts as a standard MIDI file does.
Model::Source* Model::open_midi_file(const std::string& file) {
  std::ifstream in(fs_path(file), std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4) || std::string_view(magic, 4) != "MThd") return nullptr;
  Source* source = make<Source>();
  source->kind = SourceKind::Midi;
  source->length = 8;
  return source;
}

PCM_source* Model::PCM_Source_CreateFromFile(const char* filename) {
  return reinterpret_cast<PCM_source*>(open_file_source(text(filename), options_.offline_missing));
}

// "Remove any project reference before deleting" (doc): destroying a source a take owns, one
// already destroyed, or the parent inside a section is the extension's mistake.
void Model::PCM_Source_Destroy(PCM_source* src) {
  Source* source = live<Source>(src, "PCM_Source_Destroy");
  if (source == nullptr) return;
  if (source->take != nullptr) {
    fault("PCM_Source_Destroy: the source belongs to a take (" + source->file + ")");
    return;
  }
  if (source->child != nullptr) {
    fault("PCM_Source_Destroy: the source is the parent of a section");
    return;
  }
  kill_source(source);
}

// Seconds for audio; quarter notes with *lengthIsQN true for in-project MIDI (doc).
double Model::GetMediaSourceLength(PCM_source* src, bool* lengthIsQNOut) {
  Source* source = live<Source>(src, "GetMediaSourceLength");
  if (lengthIsQNOut != nullptr) *lengthIsQNOut = source != nullptr && source->kind == SourceKind::Midi;
  return source != nullptr ? source->length : 0.0;
}

PCM_source* Model::GetMediaSourceParent(PCM_source* src) {
  Source* source = live<Source>(src, "GetMediaSourceParent");
  return source != nullptr ? reinterpret_cast<PCM_source*>(source->parent) : nullptr;
}

// A file source gives its path. Whether a section reports its file's name is not verified
// (unk): it gives "" here, so the caller has to walk to the root with GetMediaSourceParent.
// In-project MIDI has no file name (doc).
void Model::GetMediaSourceFileName(PCM_source* src, char* buf, int size) {
  Source* source = live<Source>(src, "GetMediaSourceFileName");
  copy_out(source != nullptr && source->kind == SourceKind::File ? source->file : std::string(), buf, size);
}

bool Model::PCM_Source_GetSectionInfo(PCM_source* src, double* offs, double* len, bool* rev) {
  Source* source = live<Source>(src, "PCM_Source_GetSectionInfo");
  if (source == nullptr || source->kind != SourceKind::Section) return false;
  if (offs != nullptr) *offs = source->section_offset;
  if (len != nullptr) *len = source->section_length;
  if (rev != nullptr) *rev = source->reversed;
  return true;
}

// ---------------------------------------------------------------------------------------
// Items and takes

// A new item has no take (doc). Position and length 0 (inf: every caller sets both).
// Unselected (unk). Default fades: REAPER has the preference, whether the API applies it is
// not verified (unk), so it is on unless the host says otherwise. Fade shape 1 for both
// fades: projects REAPER saved carry "FADEIN 1 ..." for items nobody gave a shape, API-made
// empty items included (code, weak), so a placement that wants shape 0 has to write it.
MediaItem* Model::AddMediaItemToTrack(MediaTrack* tr) {
  Track* track = live<Track>(tr, "AddMediaItemToTrack");
  if (track == nullptr || fails_now("AddMediaItemToTrack")) return nullptr;
  Item* item = make<Item>();
  item->props.guid = new_guid();
  item->track = track;
  if (options_.default_fades) {
    item->props.fade_in = options_.default_fade_length;
    item->props.fade_out = options_.default_fade_length;
  }
  item->props.fade_in_shape = item->props.fade_out_shape = 1;
  item->props.loop_source = options_.new_items_loop;
  track->items.push_back(item);
  sort_items(track);
  touch(track->project);
  return reinterpret_cast<MediaItem*>(item);
}

// The first take becomes the active take (doc/inf). A later take is appended and leaves the
// active take as it was (unk: REAPER's text says only "creates a new take in an item"), so a
// caller that wants the new take to play has to make it active (I_CURTAKE). A new take: P_NAME "" (code), rate 1 and
// offset 0 (inf), preserve pitch on (unk; it may follow a preference: on, so that writing 0 is observable). Whether it
// has a source is not verified (unk): it holds an empty placeholder, which SetMediaItemTake_Source hands back to the
// caller ("the old source will not be destroyed", doc), so a caller that does not release it leaks it.
MediaItem_Take* Model::AddTakeToMediaItem(MediaItem* it) {
  Item* item = live<Item>(it, "AddTakeToMediaItem");
  if (item == nullptr || fails_now("AddTakeToMediaItem")) return nullptr;
  Take* take = make<Take>();
  take->props.guid = new_guid();
  take->item = item;
  take->source = make<Source>();
  take->source->kind = SourceKind::Placeholder;
  take->source->take = take;
  item->takes.push_back(take);
  touch(project_of(item));
  return reinterpret_cast<MediaItem_Take*>(take);
}

// The return is undocumented; true when the item was on that track and is gone. The item's
// takes go with it, and their sources with them.
bool Model::DeleteTrackMediaItem(MediaTrack* tr, MediaItem* it) {
  Track* track = live<Track>(tr, "DeleteTrackMediaItem");
  Item* item = live<Item>(it, "DeleteTrackMediaItem");
  if (track == nullptr || item == nullptr || item->track != track) return false;
  std::erase(track->items, item);
  kill_item(item);
  touch(track->project);
  return true;
}

// "Does not destroy the old source": the old one becomes the caller's again. A source already
// used in any project is duplicated first, so the take holds a different pointer; otherwise
// the take holds the pointer given (doc).
bool Model::SetMediaItemTake_Source(MediaItem_Take* tk, PCM_source* src) {
  Take* take = live<Take>(tk, "SetMediaItemTake_Source");
  Source* source = live<Source>(src, "SetMediaItemTake_Source");
  if (take == nullptr || source == nullptr || fails_now("SetMediaItemTake_Source")) return false;
  if (take->source == source) return true;
  if (source_in_use(source)) source = copy_source(source);
  if (take->source != nullptr) take->source->take = nullptr;
  take->source = source;
  source->take = take;
  touch(project_of(take->item));
  return true;
}

// "Set this take active in this media item" (doc).
void Model::SetActiveTake(MediaItem_Take* tk) {
  Take* take = live<Take>(tk, "SetActiveTake");
  if (take == nullptr) return;
  const auto& takes = take->item->takes;
  take->item->props.active_take = static_cast<int>(std::find(takes.begin(), takes.end(), take) - takes.begin());
  touch(project_of(take->item));
}

MediaItem_Take* Model::GetActiveTake(MediaItem* it) {
  Item* item = live<Item>(it, "GetActiveTake");
  if (item == nullptr || item->takes.empty()) return nullptr;
  const auto index =
      static_cast<std::size_t>(std::clamp<int>(item->props.active_take, 0, static_cast<int>(item->takes.size()) - 1));
  return reinterpret_cast<MediaItem_Take*>(item->takes[index]);
}

int Model::CountTakes(MediaItem* it) {
  Item* item = live<Item>(it, "CountTakes");
  return item != nullptr ? static_cast<int>(item->takes.size()) : 0;
}

MediaItem_Take* Model::GetTake(MediaItem* it, int idx) {
  Item* item = live<Item>(it, "GetTake");
  if (item == nullptr || idx < 0 || idx >= static_cast<int>(item->takes.size())) return nullptr;
  return reinterpret_cast<MediaItem_Take*>(item->takes[static_cast<std::size_t>(idx)]);
}

// "True if the active take contains MIDI" (doc); it takes a take.
bool Model::TakeIsMIDI(MediaItem_Take* tk) {
  Take* take = live<Take>(tk, "TakeIsMIDI");
  return take != nullptr && take->source != nullptr && take->source->kind == SourceKind::Midi;
}

PCM_source* Model::GetMediaItemTake_Source(MediaItem_Take* tk) {
  Take* take = live<Take>(tk, "GetMediaItemTake_Source");
  return take != nullptr ? reinterpret_cast<PCM_source*>(take->source) : nullptr;
}

void Model::add_take_fx(MediaItem_Take* tk, const TakeFx& fx) {
  if (Take* take = live<Take>(tk, "add_take_fx")) {
    take->props.fx.push_back(fx);
    touch(project_of(take->item));
  }
}

// fx is 0-based in the take's chain; indices from 0x2000000 address FX inside containers
// (doc), which the stand-in does not model: they read as absent.
int Model::TakeFX_GetCount(MediaItem_Take* tk) {
  Take* take = live<Take>(tk, "TakeFX_GetCount");
  return take != nullptr ? static_cast<int>(take->props.fx.size()) : 0;
}

bool Model::TakeFX_GetEnabled(MediaItem_Take* tk, int fx) {
  Take* take = live<Take>(tk, "TakeFX_GetEnabled");
  if (take == nullptr || fx < 0 || fx >= static_cast<int>(take->props.fx.size())) return false;
  return take->props.fx[static_cast<std::size_t>(fx)].enabled;
}

bool Model::TakeFX_GetOffline(MediaItem_Take* tk, int fx) {
  Take* take = live<Take>(tk, "TakeFX_GetOffline");
  if (take == nullptr || fx < 0 || fx >= static_cast<int>(take->props.fx.size())) return false;
  return take->props.fx[static_cast<std::size_t>(fx)].offline;
}

// String properties. Getting writes into a buffer REAPER does not know the size of (NeedBig).
// A P_EXT key never set gives false and leaves the buffer as it was (unk); setting "" removes
// the key (unk). GUID text is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (inf).
namespace {
bool get_set_string(std::string* field, char* buf, bool set) {
  if (buf == nullptr) return false;
  if (set) {
    *field = buf;
  } else {
    std::strcpy(buf, field->c_str());
  }
  return true;
}
bool get_set_ext(std::map<std::string, std::string>& ext, const std::string& key, char* buf, bool set) {
  if (buf == nullptr || key.empty()) return false;
  if (set) {
    if (buf[0] == '\0') {
      ext.erase(key);
    } else {
      ext[key] = buf;
    }
    return true;
  }
  const auto it = ext.find(key);
  if (it == ext.end()) return false;
  std::strcpy(buf, it->second.c_str());
  return true;
}
bool get_set_guid(std::string& guid, char* buf, bool set) {
  if (buf == nullptr) return false;
  if (!set) {
    std::strcpy(buf, guid.c_str());
    return true;
  }
  if (!valid_guid_text(buf)) return false;
  guid = upper(buf);
  return true;
}
}  // namespace

bool Model::GetSetMediaItemTakeInfo_String(MediaItem_Take* tk, const char* parmname, char* buf, bool set) {
  Take* take = live<Take>(tk, "GetSetMediaItemTakeInfo_String");
  if (take == nullptr) return false;
  const std::string key = text(parmname);
  bool ok = false;
  if (key == "P_NAME") {
    ok = get_set_string(&take->props.name, buf, set);
  } else if (key.starts_with("P_EXT:")) {
    ok = get_set_ext(take->props.ext, key.substr(6), buf, set);
  } else if (key == "GUID") {
    ok = get_set_guid(take->props.guid, buf, set);
  } else {
    unknown_keys_.push_back("take string " + key);
  }
  if (ok && set) touch(project_of(take->item));
  return ok;
}

bool Model::GetSetMediaItemInfo_String(MediaItem* it, const char* parmname, char* buf, bool set) {
  Item* item = live<Item>(it, "GetSetMediaItemInfo_String");
  if (item == nullptr) return false;
  const std::string key = text(parmname);
  bool ok = false;
  if (key == "P_NOTES") {
    ok = get_set_string(&item->props.notes, buf, set);
  } else if (key.starts_with("P_EXT:")) {
    ok = get_set_ext(item->props.ext, key.substr(6), buf, set);
  } else if (key == "GUID") {
    ok = get_set_guid(item->props.guid, buf, set);
  } else {
    unknown_keys_.push_back("item string " + key);
  }
  if (ok && set) touch(project_of(item));
  return ok;
}

// Numeric take keys (doc). An unknown key reads 0 and does not set.
bool Model::SetMediaItemTakeInfo_Value(MediaItem_Take* tk, const char* parmname, double v) {
  Take* take = live<Take>(tk, "SetMediaItemTakeInfo_Value");
  if (take == nullptr) return false;
  const std::string key = text(parmname);
  TakeProps& p = take->props;
  if (key == "D_STARTOFFS") {
    p.start_offset = v;
  } else if (key == "D_PLAYRATE") {
    p.play_rate = v;
  } else if (key == "D_PITCH") {
    p.pitch = v;
  } else if (key == "D_VOL") {
    p.volume = v;
  } else if (key == "D_PAN") {
    p.pan = v;
  } else if (key == "B_PPITCH") {
    p.preserve_pitch = v != 0;
  } else {
    unknown_keys_.push_back("take value " + key);
    return false;
  }
  touch(project_of(take->item));
  return true;
}

double Model::GetMediaItemTakeInfo_Value(MediaItem_Take* tk, const char* parmname) {
  Take* take = live<Take>(tk, "GetMediaItemTakeInfo_Value");
  if (take == nullptr) return 0;
  const std::string key = text(parmname);
  const TakeProps& p = take->props;
  if (key == "D_STARTOFFS") return p.start_offset;
  if (key == "D_PLAYRATE") return p.play_rate;
  if (key == "D_PITCH") return p.pitch;
  if (key == "D_VOL") return p.volume;
  if (key == "D_PAN") return p.pan;
  if (key == "B_PPITCH") return p.preserve_pitch ? 1 : 0;
  if (key == "IP_TAKENUMBER") {
    const auto& takes = take->item->takes;
    return static_cast<double>(std::find(takes.begin(), takes.end(), take) - takes.begin());
  }
  unknown_keys_.push_back("take value " + key);
  return 0;
}

bool Model::SetMediaItemInfo_Value(MediaItem* it, const char* parmname, double v) {
  throw_if_told("SetMediaItemInfo_Value");
  Item* item = live<Item>(it, "SetMediaItemInfo_Value");
  if (item == nullptr) return false;
  const std::string key = text(parmname);
  ItemProps& p = item->props;
  if (key == "D_POSITION") {
    p.position = v;
    sort_items(item->track);
  } else if (key == "D_LENGTH") {
    p.length = v;
  } else if (key == "D_SNAPOFFSET") {
    p.snap_offset = v;
  } else if (key == "D_FADEINLEN") {
    p.fade_in = v;
  } else if (key == "D_FADEOUTLEN") {
    p.fade_out = v;
  } else if (key == "D_FADEINLEN_AUTO") {
    p.fade_in_auto = v;
  } else if (key == "D_FADEOUTLEN_AUTO") {
    p.fade_out_auto = v;
  } else if (key == "D_VOL") {
    p.volume = v;
  } else if (key == "B_LOOPSRC") {
    p.loop_source = v != 0;
  } else if (key == "B_MUTE") {
    p.mute = v != 0;
  } else if (key == "B_UISEL") {
    p.selected = v != 0;
  } else if (key == "I_CURTAKE") {
    // An index outside the takes is ignored (inf).
    if (!(v >= 0 && v < static_cast<double>(item->takes.size()))) return false;
    p.active_take = static_cast<int>(v);
  } else if (key == "I_CUSTOMCOLOR") {
    p.color = static_cast<int>(v);
  } else if (key == "C_FADEINSHAPE" || key == "C_FADEOUTSHAPE") {
    // "0..6, 0=linear" (doc). What REAPER makes of another value is not documented: it is
    // recorded as misuse and not set.
    if (!(v >= 0 && v <= 6 && v == std::floor(v))) {
      fault("SetMediaItemInfo_Value: " + key + " " + std::to_string(v) + " is not a fade shape (0..6)");
      return false;
    }
    (key == "C_FADEINSHAPE" ? p.fade_in_shape : p.fade_out_shape) = static_cast<int>(v);
  } else {
    unknown_keys_.push_back("item value " + key);
    return false;
  }
  touch(project_of(item));
  return true;
}

double Model::GetMediaItemInfo_Value(MediaItem* it, const char* parmname) {
  Item* item = live<Item>(it, "GetMediaItemInfo_Value");
  if (item == nullptr) return 0;
  const std::string key = text(parmname);
  const ItemProps& p = item->props;
  if (key == "D_POSITION") return p.position;
  if (key == "D_LENGTH") return p.length;
  if (key == "D_SNAPOFFSET") return p.snap_offset;
  if (key == "D_FADEINLEN") return p.fade_in;
  if (key == "D_FADEOUTLEN") return p.fade_out;
  if (key == "D_FADEINLEN_AUTO") return p.fade_in_auto;
  if (key == "D_FADEOUTLEN_AUTO") return p.fade_out_auto;
  if (key == "D_VOL") return p.volume;
  if (key == "B_LOOPSRC") return p.loop_source ? 1 : 0;
  if (key == "B_MUTE") return p.mute ? 1 : 0;
  if (key == "B_UISEL") return p.selected ? 1 : 0;
  if (key == "I_CURTAKE") return p.active_take;
  if (key == "C_FADEINSHAPE") return p.fade_in_shape;
  if (key == "C_FADEOUTSHAPE") return p.fade_out_shape;
  if (key == "I_CUSTOMCOLOR") return p.color;
  if (key == "IP_ITEMNUMBER") {
    const auto& items = item->track->items;
    return static_cast<double>(std::find(items.begin(), items.end(), item) - items.begin());
  }
  unknown_keys_.push_back("item value " + key);
  return 0;
}

// Selection is part of the project state; that it changes the state change count is not
// verified (unk): it does here, as every edit does.
void Model::SetMediaItemSelected(MediaItem* it, bool selected) {
  Item* item = live<Item>(it, "SetMediaItemSelected");
  if (item == nullptr) return;
  item->props.selected = selected;
  touch(project_of(item));
}

void Model::SelectAllMediaItems(ReaProject* proj, bool selected) {
  Project* project = project_or_current(proj, "SelectAllMediaItems");
  for (Item* item : items_in_order(project)) item->props.selected = selected;
  touch(project);
}

bool Model::IsMediaItemSelected(MediaItem* it) {
  Item* item = live<Item>(it, "IsMediaItemSelected");
  return item != nullptr && item->props.selected;
}

int Model::CountSelectedMediaItems(ReaProject* proj) {
  int n = 0;
  for (Item* item : items_in_order(project_or_current(proj, "CountSelectedMediaItems"))) n += item->props.selected;
  return n;
}

MediaItem* Model::GetSelectedMediaItem(ReaProject* proj, int index) {
  for (Item* item : items_in_order(project_or_current(proj, "GetSelectedMediaItem"))) {
    if (item->props.selected && index-- == 0) return reinterpret_cast<MediaItem*>(item);
  }
  return nullptr;
}

int Model::CountMediaItems(ReaProject* proj) {
  return static_cast<int>(items_in_order(project_or_current(proj, "CountMediaItems")).size());
}

MediaItem* Model::GetMediaItem(ReaProject* proj, int idx) {
  const auto items = items_in_order(project_or_current(proj, "GetMediaItem"));
  if (idx < 0 || idx >= static_cast<int>(items.size())) return nullptr;
  return reinterpret_cast<MediaItem*>(items[static_cast<std::size_t>(idx)]);
}

MediaTrack* Model::GetMediaItem_Track(MediaItem* it) {
  Item* item = live<Item>(it, "GetMediaItem_Track");
  return item != nullptr ? reinterpret_cast<MediaTrack*>(item->track) : nullptr;
}

void Model::UpdateItemInProject(MediaItem* it) { live<Item>(it, "UpdateItemInProject"); }

// ---------------------------------------------------------------------------------------
// Tracks

// The i-th selected track in track order; the stand-in has no master track (doc).
MediaTrack* Model::GetSelectedTrack(ReaProject* proj, int index) {
  Project* project = project_or_current(proj, "GetSelectedTrack");
  if (project == nullptr) return nullptr;
  for (Track* track : project->tracks) {
    if (track->selected && index-- == 0) return reinterpret_cast<MediaTrack*>(track);
  }
  return nullptr;
}

// IP_TRACKNUMBER: 1-based, 0 = not found (doc). I_SELECTED: the selection.
double Model::GetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname) {
  Track* track = live<Track>(tr, "GetMediaTrackInfo_Value");
  const std::string key = text(parmname);
  if (key == "IP_TRACKNUMBER") {
    if (track == nullptr) return 0;
    const auto& tracks = track->project->tracks;
    return static_cast<double>(std::find(tracks.begin(), tracks.end(), track) - tracks.begin() + 1);
  }
  if (key == "I_SELECTED") return track != nullptr && track->selected ? 1 : 0;
  if (key == "I_CUSTOMCOLOR") return track != nullptr ? track->color : 0;
  unknown_keys_.push_back("track value " + key);
  return 0;
}

int Model::CountTracks(ReaProject* proj) {
  Project* project = project_or_current(proj, "CountTracks");
  return project != nullptr ? static_cast<int>(project->tracks.size()) : 0;
}

MediaTrack* Model::GetTrack(ReaProject* proj, int idx) {
  Project* project = project_or_current(proj, "GetTrack");
  if (project == nullptr || idx < 0 || idx >= static_cast<int>(project->tracks.size())) return nullptr;
  return reinterpret_cast<MediaTrack*>(project->tracks[static_cast<std::size_t>(idx)]);
}

// Works on the active project; idx is clamped to 0..count (doc). The new track is not
// selected (unk) and makes no undo point (code).
void Model::InsertTrackAtIndex(int idx, bool /*wantDefaults*/) {
  Project* project = current();
  Track* track = make<Track>();
  track->guid = new_guid();
  track->project = project;
  const int at = std::clamp(idx, 0, static_cast<int>(project->tracks.size()));
  project->tracks.insert(project->tracks.begin() + at, track);
  touch(project);
}

// What NULL does is not documented (unk): it is recorded as misuse, then every track is
// deselected.
void Model::SetOnlyTrackSelected(MediaTrack* tr) {
  Track* track = live<Track>(tr, "SetOnlyTrackSelected");
  Project* project = track != nullptr ? track->project : current();
  if (tr != nullptr && track == nullptr) return;
  for (Track* t : project->tracks) t->selected = t == track;
  touch(project);
}

void Model::SetTrackSelected(MediaTrack* tr, bool selected) {
  Track* track = live<Track>(tr, "SetTrackSelected");
  if (track == nullptr) return;
  track->selected = selected;
  touch(track->project);
}

// The track's items go with it, with their takes and sources.
void Model::DeleteTrack(MediaTrack* tr) {
  Track* track = live<Track>(tr, "DeleteTrack");
  if (track == nullptr) return;
  Project* project = track->project;
  std::erase(project->tracks, track);
  kill_track(track);
  touch(project);
}

// ---------------------------------------------------------------------------------------
// Cursor, time selection, display

double Model::GetCursorPosition() { return current()->cursor; }

// The active project's edit cursor; REAPER keeps it at 0 or later (inf). With moveview the
// arrange view follows a cursor that left it; how REAPER places the view then is not
// documented (unk): here it keeps its length and centres the cursor (never before 0), and a
// cursor already in view moves nothing, so a caller that needs a particular view sets it.
void Model::SetEditCurPos(double time, bool moveview, bool) {
  Project* project = current();
  project->cursor = std::isfinite(time) ? std::max(0.0, time) : 0.0;
  if (moveview && (project->cursor < project->view_start || project->cursor >= project->view_end)) {
    const double length = project->view_end - project->view_start;
    project->view_start = std::max(0.0, project->cursor - length / 2);
    project->view_end = project->view_start + length;
  }
  touch(project);
}

// "Gets or sets the arrange view start/end time for screen coordinates. use screen_x_start=
// screen_x_end=0 to use the full arrange view's start/end time" (doc). The view is not part of
// the project's undo state and scrolling is no edit (inf). Otherwise the two pixels (of an
// arrange view kArrangeWidthPixels wide) map to the two times. A view that does not go forward
// in time is refused as misuse (unk what REAPER does with one).
void Model::GetSet_ArrangeView2(ReaProject* proj, bool isSet, int x_start, int x_end, double* start, double* end) {
  Project* project = project_or_current(proj, "GetSet_ArrangeView2");
  if (project == nullptr || start == nullptr || end == nullptr) {
    if (project != nullptr) fault("GetSet_ArrangeView2 was given a null time pointer");
    return;
  }
  const bool full = x_start == 0 && x_end == 0;
  if (!full && x_end <= x_start) {
    fault("GetSet_ArrangeView2: screen_x_end must be after screen_x_start");
    return;
  }
  const double per_pixel = (project->view_end - project->view_start) / kArrangeWidthPixels;
  if (!isSet) {
    *start = full ? project->view_start : project->view_start + x_start * per_pixel;
    *end = full ? project->view_end : project->view_start + x_end * per_pixel;
    return;
  }
  if (!(std::isfinite(*start) && std::isfinite(*end) && *end > *start)) {
    fault("GetSet_ArrangeView2: a view must go forward in time");
    return;
  }
  if (full) {
    project->view_start = *start;
    project->view_end = *end;
  } else {
    const double scale = (*end - *start) / (x_end - x_start);
    project->view_start = *start - x_start * scale;
    project->view_end = project->view_start + kArrangeWidthPixels * scale;
  }
}

// isLoop false = time selection, true = loop points (inf). The pointers serve both ways.
void Model::GetSet_LoopTimeRange2(ReaProject* proj, bool isSet, bool isLoop, double* start, double* end, bool) {
  Project* project = project_or_current(proj, "GetSet_LoopTimeRange2");
  if (project == nullptr) return;
  double& s = isLoop ? project->loop_start : project->time_start;
  double& e = isLoop ? project->loop_end : project->time_end;
  if (isSet) {
    if (start != nullptr) s = *start;
    if (end != nullptr) e = *end;
    touch(project);
  } else {
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
  }
}

// Always remove exactly what you added (doc): going below zero is a mistake.
void Model::PreventUIRefresh(int count) {
  prevent_refresh_ += count;
  if (prevent_refresh_ < 0) {
    fault("PreventUIRefresh went below zero");
    prevent_refresh_ = 0;
  }
}

void Model::UpdateArrange() { ++update_arrange_calls_; }
void Model::UpdateTimeline() {}

// ---------------------------------------------------------------------------------------
// Projects

// idx 0.. walks the tabs, NULL past the last; -1 is the active tab; 0x40000000 the project
// being rendered (none here). The file name of an unsaved project is "" (doc/code).
ReaProject* Model::EnumProjects(int idx, char* buf, int size) {
  Project* project = nullptr;
  if (idx == -1) {
    project = current();
  } else if (idx >= 0 && idx < static_cast<int>(tabs_.size())) {
    project = tabs_[static_cast<std::size_t>(idx)];
  }
  if (project != nullptr) copy_out(project->file, buf, size);
  return reinterpret_cast<ReaProject*>(project);
}

// The effective media (recording) path, not the .rpp folder (doc): the project's own
// setting when absolute; relative to the project file's folder when relative; the project
// folder when blank and the project is saved; otherwise the default recording path (code).
// The folder is not created here (unk).
std::string Model::media_path(const Project* project) const {
  const std::string& own = project->record_path;
  if (absolute_windows_path(own)) return own;
  if (!project->file.empty()) {
    const std::string folder = folder_of(project->file);
    return own.empty() ? folder : folder + "\\" + own;
  }
  return options_.media_dir;
}

// The project file's name without its folder; "" for an unsaved project (inf: no SDK text).
void Model::GetProjectName(ReaProject* proj, char* buf, int size) {
  Project* project = project_or_current(proj, "GetProjectName");
  const std::string file = project != nullptr ? project->file : std::string();
  const auto cut = file.find_last_of("\\/");
  copy_out(cut == std::string::npos ? file : file.substr(cut + 1), buf, size);
}

void Model::GetProjectPathEx(ReaProject* proj, char* buf, int size) {
  Project* project = project_or_current(proj, "GetProjectPathEx");
  copy_out(project != nullptr ? media_path(project) : std::string(), buf, size);
}

// "An integer that changes when the project state changes" (doc); every edit, undo and redo
// raise it here.
int Model::GetProjectStateChangeCount(ReaProject* proj) {
  Project* project = project_or_current(proj, "GetProjectStateChangeCount");
  return project != nullptr ? project->state_count : 0;
}

bool Model::ValidatePtr2(ReaProject* proj, void* pointer, const char* type_text) {
  run_before("ValidatePtr2");
  const std::string type = text(type_text);
  if (pointer == nullptr) return false;
  if (type == "ReaProject*") {  // proj is ignored for a project (doc)
    if (!known_alive(pointer, Kind::Project)) return false;
    return std::find(tabs_.begin(), tabs_.end(), static_cast<Project*>(pointer)) != tabs_.end();
  }
  Project* project = proj == nullptr ? current() : nullptr;
  if (proj != nullptr && known_alive(proj, Kind::Project)) project = reinterpret_cast<Project*>(proj);
  if (project == nullptr) return false;
  if (type == "MediaTrack*") {
    return known_alive(pointer, Kind::Track) && static_cast<Track*>(pointer)->project == project;
  }
  if (type == "MediaItem*") {
    return known_alive(pointer, Kind::Item) && project_of(static_cast<Item*>(pointer)) == project;
  }
  if (type == "MediaItem_Take*") {
    return known_alive(pointer, Kind::Take) && project_of(static_cast<Take*>(pointer)->item) == project;
  }
  if (type == "PCM_source*") {
    // REAPER can only know sources its projects use: a source counts when a take of this
    // project holds it, or holds a section above it (unk).
    if (!known_alive(pointer, Kind::Source)) return false;
    const Source* s = static_cast<Source*>(pointer);
    while (s->child != nullptr) s = s->child;
    return s->take != nullptr && project_of(s->take->item) == project;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Undo

// Nesting is not documented: inner Begin/End pairs are absorbed and only the outermost End
// makes the point, with its description (inf). Each point saves the whole project.
void Model::Undo_BeginBlock2(ReaProject* proj) {
  if (Project* project = project_or_current(proj, "Undo_BeginBlock2")) ++project->open_blocks;
}

void Model::Undo_EndBlock2(ReaProject* proj, const char* desc, int /*extraflags*/) {
  Project* project = project_or_current(proj, "Undo_EndBlock2");
  if (project == nullptr) return;
  if (project->open_blocks == 0) {
    fault("Undo_EndBlock2 without Undo_BeginBlock2");
    return;
  }
  if (--project->open_blocks > 0) return;
  project->states.resize(project->position + 1);  // a new point drops the redo steps
  project->descriptions.resize(project->position);
  project->states.push_back(snapshot(project));
  project->descriptions.push_back(text(desc));
  ++project->position;
  touch(project);
}

// The description of what undo would revert; NULL when nothing (doc).
const char* Model::Undo_CanUndo2(ReaProject* proj) {
  Project* project = project_or_current(proj, "Undo_CanUndo2");
  if (project == nullptr || project->position == 0) return nullptr;
  project->undo_text = project->descriptions[project->position - 1];
  return project->undo_text.c_str();
}

int Model::Undo_DoUndo2(ReaProject* proj) {
  Project* project = project_or_current(proj, "Undo_DoUndo2");
  if (project == nullptr || project->position == 0 || refuse_undo_) return 0;
  --project->position;
  restore(project, project->states[project->position]);
  touch(project);
  return 1;
}

int Model::Undo_DoRedo2(ReaProject* proj) {
  Project* project = project_or_current(proj, "Undo_DoRedo2");
  if (project == nullptr || project->position + 1 >= project->states.size() || refuse_redo_) return 0;
  ++project->position;
  restore(project, project->states[project->position]);
  touch(project);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Peaks

// Modes 0/1/2 = begin/run/finish (doc). Mode 0 gives 0 when peaks exist, the source is
// offline or has no audio; 1 when a builder opens or one already exists for the file (code:
// Cockos' sample source). Mode 1 reads one step of audio and gives the percentage still to
// read, 0 at the end. Mode 2 writes the peak file beside the media (REAPER's usual
// "<media>.reapeaks", doc) and gives 0.
//
// The stand-in's .reapeaks is its own little-endian format, not REAPER's:
//   "SIMPEAKS", u32 version 1, u32 sample rate, u32 channels, u32 frames per peak,
//   u64 frames, u64 peak count, then per peak and channel: f32 max, f32 min.
int Model::PCM_Source_BuildPeaks(PCM_source* src, int mode) {
  Source* source = live<Source>(src, "PCM_Source_BuildPeaks");
  if (source == nullptr) return 0;
  while (source->kind == SourceKind::Section && source->parent != nullptr) source = source->parent;
  if (source->kind != SourceKind::File) return 0;
  PeakStats& stats = peak_stats_[source->file];
  const std::string key = lower_ascii(source->file);
  const auto found = builders_.find(key);
  Builder* builder = found == builders_.end() ? nullptr : found->second.get();

  if (mode == 0) {
    ++stats.mode0_calls;
    if (builder != nullptr) return 1;
    if (source->offline || source->wav.frames == 0 || file_exists(source->file + ".reapeaks")) return 0;
    auto made = std::make_unique<Builder>();
    made->file = source->file;
    made->info = source->wav;
    const auto step = static_cast<std::uint64_t>(options_.peak_step_seconds * source->wav.spec.sample_rate);
    made->step_frames = std::max<std::uint64_t>(1, (step + kFramesPerPeak - 1) / kFramesPerPeak) * kFramesPerPeak;
    builders_[key] = std::move(made);
    ++stats.builders_started;
    return 1;
  }
  if (mode == 1) {
    ++stats.mode1_calls;
    if (builder == nullptr) return 0;
    const tavrel::wav::Info& info = builder->info;
    if (builder->next < info.frames) {
      const auto samples = tavrel::wav::read_frames(fs_path(builder->file), info, builder->next, builder->step_frames);
      if (!samples || samples->empty()) {
        builder->next = info.frames;  // the file went away or shrank: nothing more to read
      } else {
        const unsigned channels = info.spec.channels;
        const std::size_t frames = samples->size() / channels;
        for (std::size_t first = 0; first < frames; first += kFramesPerPeak) {
          const std::size_t last = std::min<std::size_t>(frames, first + kFramesPerPeak);
          for (unsigned c = 0; c < channels; ++c) {
            float hi = -1.0f, lo = 1.0f;
            for (std::size_t f = first; f < last; ++f) {
              hi = std::max(hi, (*samples)[f * channels + c]);
              lo = std::min(lo, (*samples)[f * channels + c]);
            }
            builder->peaks.push_back(hi);
            builder->peaks.push_back(lo);
          }
        }
        builder->next += frames;
      }
    }
    const std::uint64_t left = info.frames - std::min(builder->next, info.frames);
    return static_cast<int>((left * 100 + info.frames - 1) / std::max<std::uint64_t>(info.frames, 1));
  }
  if (mode == 2) {
    ++stats.mode2_calls;
    if (builder == nullptr) return 0;
    std::unique_ptr<Builder> done = std::move(builders_[key]);
    builders_.erase(key);
    if (done->next < done->info.frames) {
      fault("PCM_Source_BuildPeaks(2) before mode 1 returned 0: " + done->file);
      return 0;
    }
    std::string out = "SIMPEAKS";
    auto put = [&out](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(1, 4);
    put(done->info.spec.sample_rate, 4);
    put(done->info.spec.channels, 4);
    put(kFramesPerPeak, 4);
    put(done->info.frames, 8);
    put(done->peaks.size() / 2 / done->info.spec.channels, 8);
    out.append(reinterpret_cast<const char*>(done->peaks.data()), done->peaks.size() * sizeof(float));
    std::ofstream file(fs_path(done->file + ".reapeaks"), std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (file) ++stats.files_written;
    return 0;
  }
  return 0;
}

}  // namespace reaper_sim
