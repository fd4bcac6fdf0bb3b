#pragma once
// The stand-in's REAPER project model: open project tabs, tracks, media items, takes,
// sources opened from real WAV files, selection, edit cursor, time selection, undo history
// with full snapshots, the project state change count, command ids and peak building.
//
// Objects handed to the extension are heap objects that are never freed while the Host
// lives: a deleted object is only marked dead, so a stale pointer is always recognised
// (ValidatePtr2 says false, other calls record a fault) and an address is never reused.
//
// What the model relies on about REAPER, with the confidence of each point, is written at the
// place that implements it (doc = Cockos' SDK text, code = seen in public extensions,
// inf = inferred, unk = not verified: the stand-in takes the choice that exposes mistakes).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "markers.h"
#include "wav.h"

namespace reaper_sim {

struct ModelOptions {
  // The media folder of an unsaved project without a folder of its own (REAPER's
  // "default recording path" preference).
  std::string media_dir;
  // REAPER's "create automatic fade-in/fade-out for new items" preference: new items get
  // this length in D_FADEINLEN/D_FADEOUTLEN, so that a placement that forgets them shows.
  bool default_fades = true;
  double default_fade_length = 0.01;
  // REAPER's "loop source" default for new items. Projects REAPER saved show API-made items
  // with LOOP 1 (code, weak), so a real REAPER may well loop them; off keeps the stand-in's
  // earlier behaviour, on shows a placement that relies on items not looping.
  bool new_items_loop = false;
  // A missing .wav gives an offline source of length 0 instead of NULL.
  bool offline_missing = false;
  // Seconds of audio one mode-1 peak building step reads.
  double peak_step_seconds = 1.0;
  // GetSetProjectInfo_String knows "MARKER_GUID:X" (REAPER 6 and later; which version brought it
  // is unk). Off: a REAPER that answers false for it, as for any key it does not know.
  bool marker_guid_key = true;
};

// ---- Values: what a snapshot (undo point, project file, test read-out) holds. ----

// Placeholder: the empty source a fresh take holds before it is given one (see AddTakeToMediaItem).
enum class SourceKind { File, Section, Midi, Placeholder };

struct SourceState {
  SourceKind kind = SourceKind::File;
  std::string file;  // File: the path as opened
  bool offline = false;
  tavrel::wav::Info wav;  // File, not offline
  double length = 0;      // seconds; quarter notes for in-project MIDI
  // Section: a part (or the reversed whole) of the parent.
  double section_offset = 0;
  double section_length = 0;
  double section_overlap = 0;  // the crossfade at the section's loop point, seconds
  bool reversed = false;
  std::shared_ptr<const SourceState> parent;
  bool operator==(const SourceState& other) const;
};

struct TakeFx {
  std::string name;
  bool enabled = true;
  bool offline = false;
  bool operator==(const TakeFx&) const = default;
};

// A take marker (SetTakeMarker): a position in the take's source, a name, a colour (0 = REAPER's).
struct TakeMarker {
  double position = 0;
  std::string name;
  int color = 0;
  bool operator==(const TakeMarker&) const = default;
};

struct TakeProps {
  std::string guid;
  std::string name;
  std::map<std::string, std::string> ext;  // P_EXT:<key>
  double start_offset = 0;
  double play_rate = 1;
  double pitch = 0;
  double volume = 1;
  double pan = 0;
  bool preserve_pitch = true;
  std::vector<TakeFx> fx;
  std::vector<TakeMarker> markers;  // by position
  bool operator==(const TakeProps&) const = default;
};

struct TakeState {
  TakeProps props;
  std::optional<SourceState> source;
  bool operator==(const TakeState&) const = default;
};

struct ItemProps {
  std::string guid;
  double position = 0;
  double length = 0;
  double snap_offset = 0;
  double fade_in = 0;
  double fade_out = 0;
  double fade_in_auto = 0;
  double fade_out_auto = 0;
  int fade_in_shape = 0;  // C_FADEINSHAPE, 0..6
  int fade_out_shape = 0;
  double volume = 1;
  bool loop_source = false;
  bool mute = false;
  bool selected = false;
  int active_take = 0;
  std::string notes;
  std::map<std::string, std::string> ext;
  int color = 0;  // I_CUSTOMCOLOR: ColorToNative(r,g,b) | 0x1000000 when used
  bool operator==(const ItemProps&) const = default;
};

struct ItemState {
  ItemProps props;
  std::vector<TakeState> takes;
  bool operator==(const ItemState&) const = default;
};

struct TrackState {
  std::string guid;
  std::string name;
  bool selected = false;
  std::vector<ItemState> items;  // in position order
  int color = 0;                 // I_CUSTOMCOLOR
  std::map<std::string, std::string> ext;
  bool operator==(const TrackState&) const = default;
};

// What an undo point stores: tracks, items and takes with their selection. The edit cursor
// and the time selection are not part of it (REAPER's "include cursor position / time
// selection in undo" preferences are off by default; inf).
struct Snapshot {
  std::vector<TrackState> tracks;
  std::vector<MarkerState> markers;  // in the project's order
};

struct ProjectState {
  ReaProject* pointer = nullptr;
  std::string file;         // "" for an unsaved project
  std::string record_path;  // the project's own media folder setting ("" = none)
  std::string media_path;   // what GetProjectPathEx gives
  std::vector<TrackState> tracks;
  double cursor = 0;
  double time_start = 0, time_end = 0;
  double loop_start = 0, loop_end = 0;
  double view_start = 0, view_end = 0;
  int view_top_track = 0;  // the first track the arrange view shows (vertical scroll)
  std::vector<std::string> undo_descriptions;  // oldest first
  int undo_position = 0;                       // points applied; descriptions[position-1] is what undo reverts
  int state_count = 0;
  int open_blocks = 0;
  std::vector<MarkerState> markers;
  TempoGrid grid;
  ExtState ext_state;
  double time_offset = 0;  // project settings: the project's start time, seconds
  double frame_rate = 30;
};

// The arrange view of a new project (seconds) and its width in pixels, for GetSet_ArrangeView2's
// screen coordinates. REAPER's depend on the window and the zoom; these are our choice.
constexpr double kDefaultViewLength = 20.0;
constexpr int kArrangeWidthPixels = 1000;
// How many tracks the arrange view shows at once (REAPER's depends on track heights; ours).
constexpr int kVisibleTracks = 8;

struct PeakStats {
  int builders_started = 0;
  int mode0_calls = 0;
  int mode1_calls = 0;
  int mode2_calls = 0;
  int files_written = 0;
};

struct CommandInfo {
  int id = 0;
  std::string id_str;  // "" for built-ins
  std::string name;
};

class Model {
 public:
  explicit Model(ModelOptions options);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  ModelOptions& options() { return options_; }

  // ---- Test API ----
  ReaProject* current_project();
  ReaProject* add_project();  // a new unsaved tab, made current
  void set_current_project(ReaProject* project);
  // Closes a tab; its objects die and it is gone from every enumeration. REAPER always keeps a
  // tab: closing the last one leaves a new, empty, unsaved project current.
  void close_project(ReaProject* project);
  void set_record_path(ReaProject* project, const std::string& path);  // the project's media folder
  std::vector<ReaProject*> projects();
  ProjectState state(ReaProject* project = nullptr);
  int live_sources() const;
  const std::vector<std::string>& faults() const { return faults_; }
  void clear_faults() { faults_.clear(); }
  // REAPER can refuse to undo or redo (its SDK only says the calls return 0 on failure; when it
  // does is not documented), so a test chooses: while set, the call changes nothing and gives 0.
  void refuse_undo(bool undo, bool redo) {
    refuse_undo_ = undo;
    refuse_redo_ = redo;
  }
  // Which changes raise GetProjectStateChangeCount is not documented (selection-only changes
  // are unk): a test sets it back to an earlier value to stand for a change REAPER did not count.
  void set_state_count(ReaProject* project, int count);
  // When REAPER fails to create an item or a take, or to give a take its source, is not
  // documented either: the call of that function after `after` more successful ones fails
  // (AddMediaItemToTrack and AddTakeToMediaItem give null, SetMediaItemTake_Source false).
  void fail_call(const std::string& function, int after = 0) { failing_[function] = after; }
  // An unexpected failure inside the extension between two host calls (running out of memory)
  // cannot be caused from outside; for in-process tests the call of this function after `after`
  // more throws instead, which unwinds through the extension's frames as such a failure would.
  void throw_in(const std::string& function, int after = 0) { throwing_[function] = after; }
  // Something a user or another program does between two of the extension's calls: `action`
  // runs when `function` is called the (after+1)-th time from now, right before that call (for
  // ValidatePtr2 and the functions that look an object up).
  void before_call(const std::string& function, std::function<void()> action, int after = 0) {
    before_[function] = {after, std::move(action)};
  }
  std::map<std::string, PeakStats> peak_stats() const { return peak_stats_; }
  PeakStats peak_stats(const std::string& file) const;
  int prevent_refresh_count() const { return prevent_refresh_; }
  int update_arrange_calls() const { return update_arrange_calls_; }
  std::vector<std::string> unknown_keys() const { return unknown_keys_; }
  // Section and MIDI sources, owned by the caller until a take takes them. A section takes
  // over its parent, which must be a source nobody else owns.
  PCM_source* make_section(PCM_source* parent, double offset, double length, bool reversed);
  // A section's crossfade at its loop point (not in REAPER's API: its item chunk carries it).
  double section_overlap(PCM_source* section);
  PCM_source* make_midi_source(double length_qn);
  // Appends an effect to a take's FX chain.
  void add_take_fx(MediaItem_Take* take, const TakeFx& fx);
  // The project settings' start time (GetProjectTimeOffset) and frame rate.
  void set_time_offset(ReaProject* project, double seconds, double frame_rate = 30);
  // Reads a project file into the current tab (Main_openProject without the prefixes).
  bool open_project_file(const std::string& path);
  // The project in the project file's form (project_file.cpp), with read-only extras: GUIDs,
  // each take's source kind and whether it is offline, the undo history.
  std::string project_file_text(ReaProject* project = nullptr);
  // Saves the project in that form to path, which becomes its file (REAPER's "Save project as").
  // False, recorded as a fault, when the file cannot be written.
  bool save_project_file(ReaProject* project, const std::string& path);
  // Items as a user inserts them (the project file's item form, a JSON array) into the current
  // project as one undo point; tracks are appended as far as the items need. Empty when done,
  // else what was wrong (then nothing changed).
  std::string insert_items(const std::string& items_json, const std::string& undo_description);
  // A take as a user adds one to an existing item (the project file's take form, JSON), made
  // active or not, as one undo point. Empty when done, else what was wrong.
  std::string add_take(MediaItem* item, const std::string& take_json, bool make_active,
                       const std::string& undo_description);
  // A media file deleted behind REAPER's back: every source of it in every tab goes offline.
  // It keeps its length and its file name (GetMediaSourceFileName still names the file).
  // Returns how many sources went offline.
  int media_went_missing(const std::string& file);

  // Markers and regions as a user sets them (markers.cpp): added in one undo point (the project
  // file's marker form, a JSON array); selected exactly these, by their place in the list; the
  // grid and tempo set. Empty when done, else what was wrong.
  std::string add_markers(const std::string& markers_json, const std::string& undo_description);
  std::string select_markers(const std::vector<int>& indices);
  // A marker or region edited as in REAPER's marker dialog or by dragging it, by its place in
  // the list, as one undo point: any of "name", "position", "end", "color", "number", or
  // "delete": true (the project file's marker form, JSON). Empty when done, else what was wrong.
  std::string edit_marker(int index, const std::string& edit_json, const std::string& undo_description);
  void set_grid(const TempoGrid& grid);

  // ---- Host functions (each named as in REAPER) ----
  PCM_source* PCM_Source_CreateFromFile(const char* filename);
  void PCM_Source_Destroy(PCM_source* src);
  double GetMediaSourceLength(PCM_source* source, bool* lengthIsQNOut);
  MediaItem* AddMediaItemToTrack(MediaTrack* tr);
  MediaItem_Take* AddTakeToMediaItem(MediaItem* item);
  bool DeleteTrackMediaItem(MediaTrack* tr, MediaItem* it);
  bool SetMediaItemTake_Source(MediaItem_Take* take, PCM_source* source);
  int TakeFX_GetCount(MediaItem_Take* take);
  bool TakeFX_GetEnabled(MediaItem_Take* take, int fx);
  bool TakeFX_GetOffline(MediaItem_Take* take, int fx);
  bool GetSetMediaItemTakeInfo_String(MediaItem_Take* tk, const char* parmname, char* buf, bool set);
  bool GetSetMediaItemInfo_String(MediaItem* item, const char* parmname, char* buf, bool set);
  bool SetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname, double value);
  double GetMediaItemTakeInfo_Value(MediaItem_Take* take, const char* parmname);
  bool SetMediaItemInfo_Value(MediaItem* item, const char* parmname, double value);
  double GetMediaItemInfo_Value(MediaItem* item, const char* parmname);
  void SetMediaItemSelected(MediaItem* item, bool selected);
  void SelectAllMediaItems(ReaProject* proj, bool selected);
  MediaTrack* GetSelectedTrack(ReaProject* proj, int index);
  double GetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname);
  int CountTracks(ReaProject* proj);
  void InsertTrackAtIndex(int idx, bool wantDefaults);
  MediaTrack* GetTrack(ReaProject* proj, int idx);
  double GetCursorPosition();
  void SetEditCurPos(double time, bool moveview, bool seekplay);
  void Undo_BeginBlock2(ReaProject* proj);
  void Undo_EndBlock2(ReaProject* proj, const char* desc, int extraflags);
  void PreventUIRefresh(int count);
  void UpdateArrange();
  ReaProject* EnumProjects(int idx, char* buf, int size);
  void GetProjectPathEx(ReaProject* proj, char* buf, int size);
  int CountSelectedMediaItems(ReaProject* proj);
  MediaItem* GetSelectedMediaItem(ReaProject* proj, int index);
  MediaItem_Take* GetActiveTake(MediaItem* item);
  bool TakeIsMIDI(MediaItem_Take* take);
  PCM_source* GetMediaItemTake_Source(MediaItem_Take* take);
  PCM_source* GetMediaSourceParent(PCM_source* src);
  void GetMediaSourceFileName(PCM_source* source, char* buf, int size);
  bool PCM_Source_GetSectionInfo(PCM_source* src, double* offs, double* len, bool* rev);
  void GetSet_LoopTimeRange2(ReaProject* proj, bool isSet, bool isLoop, double* start, double* end, bool autoseek);
  bool ValidatePtr2(ReaProject* proj, void* pointer, const char* type);
  int CountMediaItems(ReaProject* proj);
  MediaItem* GetMediaItem(ReaProject* proj, int idx);
  MediaTrack* GetMediaItem_Track(MediaItem* item);
  bool IsMediaItemSelected(MediaItem* item);
  void SetOnlyTrackSelected(MediaTrack* track);
  bool GetSetMediaTrackInfo_String(MediaTrack* tr, const char* parmname, char* buf, bool set);
  void SetTrackSelected(MediaTrack* track, bool selected);
  void DeleteTrack(MediaTrack* tr);
  void Main_openProject(const char* name);
  const char* Undo_CanUndo2(ReaProject* proj);
  int Undo_DoUndo2(ReaProject* proj);
  int Undo_DoRedo2(ReaProject* proj);
  int GetProjectStateChangeCount(ReaProject* proj);
  int CountTakes(MediaItem* item);
  MediaItem_Take* GetTake(MediaItem* item, int idx);
  int PCM_Source_BuildPeaks(PCM_source* src, int mode);
  void UpdateItemInProject(MediaItem* item);
  void UpdateTimeline();
  void GetSet_ArrangeView2(ReaProject* proj, bool isSet, int screen_x_start, int screen_x_end, double* start,
                           double* end);
  int EnumProjectMarkers3(ReaProject* proj, int idx, bool* isrgn, double* pos, double* rgnend, const char** name,
                          int* number, int* color);
  int GetNumRegionsOrMarkers(ReaProject* proj);
  ProjectMarker* GetRegionOrMarker(ReaProject* proj, int index, const char* guid);
  double GetRegionOrMarkerInfo_Value(ReaProject* proj, ProjectMarker* marker, const char* parameter);
  int AddProjectMarker2(ReaProject* proj, bool isrgn, double pos, double rgnend, const char* name, int wantidx,
                        int color);
  bool SetProjectMarkerByIndex2(ReaProject* proj, int markrgnidx, bool isrgn, double pos, double rgnend, int IDnumber,
                                const char* name, int color, int flags);
  bool SetProjectMarker4(ReaProject* proj, int markrgnindexnumber, bool isrgn, double pos, double rgnend,
                         const char* name, int color, int flags);
  bool GetSetRegionOrMarkerInfo_String(ReaProject* proj, ProjectMarker* marker, const char* parameter, char* buf,
                                       bool set);
  void SetRegionRenderMatrix(ReaProject* proj, int regionindex, MediaTrack* track, int flag);
  MediaTrack* EnumRegionRenderMatrix(ReaProject* proj, int regionindex, int rendertrack);
  // GetSetProjectInfo_String's "MARKER_GUID:X" (the renderer, which serves the rest of that
  // function, hands these over): X is the text after the colon.
  bool marker_guid(ReaProject* proj, const std::string& index, char* buf, bool set);
  int GetSetProjectGrid(ReaProject* proj, bool set, double* division, int* swingmode, double* swingamt);
  double TimeMap2_timeToQN(ReaProject* proj, double tpos);
  double TimeMap2_QNToTime(ReaProject* proj, double qn);
  int TimeMap_QNToMeasures(ReaProject* proj, double qn, double* start, double* end);
  int GetProjExtState(ReaProject* proj, const char* extname, const char* key, char* buf, int size);
  int SetProjExtState(ReaProject* proj, const char* extname, const char* key, const char* value);
  // normalization.cpp: measures the source's samples (loudness.h).
  double CalculateNormalization(PCM_source* source, int normalize_to, double target, double start, double end);
  // How many times CalculateNormalization measured (each call measures).
  int normalizations() const { return normalizations_; }

  bool GetItemStateChunk(MediaItem* item, char* buf, int size, bool is_undo);
  bool SetItemStateChunk(MediaItem* item, const char* chunk, bool is_undo);
  // What the library's data needs (model_library.cpp).
  int ColorToNative(int r, int g, int b);
  bool SetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname, double value);
  int SetTakeMarker(MediaItem_Take* take, int idx, const char* name, double* srcpos, int* color);
  int GetMediaFileMetadata(PCM_source* source, const char* identifier, char* buf, int size);
  int GetMediaSourceSampleRate(PCM_source* source);
  double GetProjectTimeOffset(ReaProject* proj, bool rndframe);
  // Not in the extension's list (yet); served when it is added.
  void SetActiveTake(MediaItem_Take* take);
  void GetProjectName(ReaProject* proj, char* buf, int size);

  // The vertical scroll of the current project's arrange view: its first visible track.
  void scroll_to_track(int first_visible);

  // Built-in commands; true when the id is one.
  bool run_builtin_command(int command);
  static const char* builtin_command_name(int command);

  void fault(std::string text);

  struct Source;
  struct Take;
  struct Item;
  struct Track;
  struct Project;
  struct Builder;
  struct Marker;

 private:
  enum class Kind { Project, Track, Item, Take, Source };
  template <class T>
  T* make();
  template <class T>
  T* live(const void* pointer, const char* function);  // null (and a fault) when not a live T
  bool known_alive(const void* pointer, Kind kind) const;

  Project* project_or_current(ReaProject* proj, const char* function);
  Project* current();
  void touch(Project* project);  // an edit: the state count goes up
  Project* project_of(const Item* item) const;

  std::string new_guid();
  void kill_source(Source* source);
  void kill_take(Take* take);
  void kill_item(Item* item);
  void kill_track(Track* track);
  void kill_contents(Project* project);
  void sort_items(Track* track);
  std::vector<Item*> items_in_order(Project* project);
  bool source_in_use(const Source* source) const;
  Source* copy_source(const Source* source);
  Source* open_file_source(const std::string& file, bool allow_offline);
  Item* read_item(Track* track, const nlohmann::json& item, const std::string& folder, std::string& error);
  Take* read_take(Item* item, const nlohmann::json& take, const std::string& folder, std::string& error);
  Source* open_midi_file(const std::string& file);
  std::string item_chunk(const Item* item) const;  // item_chunk.cpp

  SourceState source_state(const Source* source) const;
  TakeState take_state(const Take* take) const;
  ItemState item_state(const Item* item) const;
  Snapshot snapshot(const Project* project) const;
  Marker* build_marker(const MarkerState& state);
  void restore_markers(Project* project, const std::vector<MarkerState>& markers);
  void sort_markers(Project* project);
  Marker* live_marker(const void* pointer, const char* function);
  Project* project_of(const Marker* marker) const;
  std::string add_marker_state(Project* project, MarkerState state, int wanted);
  Source* build_source(const SourceState& state);
  Take* build_take(Item* item, const TakeState& state);
  Item* build_item(Track* track, const ItemState& state);
  void restore(Project* project, const Snapshot& snapshot);
  void reset_history(Project* project);
  std::string media_path(const Project* project) const;

  ModelOptions options_;
  std::map<const void*, Kind> objects_;  // every object ever made, live or dead
  std::vector<std::unique_ptr<Project>> project_store_;
  std::vector<std::unique_ptr<Track>> track_store_;
  std::vector<std::unique_ptr<Item>> item_store_;
  std::vector<std::unique_ptr<Take>> take_store_;
  std::vector<std::unique_ptr<Source>> source_store_;
  std::vector<std::unique_ptr<Marker>> marker_store_;  // never freed, like the others
  int normalizations_ = 0;
  std::vector<Project*> tabs_;
  std::size_t current_tab_ = 0;
  std::vector<std::string> faults_;
  bool refuse_undo_ = false;
  bool refuse_redo_ = false;
  std::map<std::string, int> failing_;
  std::map<std::string, int> throwing_;
  bool fails_now(const char* function);
  std::map<std::string, std::pair<int, std::function<void()>>> before_;
  void run_before(const char* function);
  void throw_if_told(const char* function);
  std::vector<std::string> unknown_keys_;
  int prevent_refresh_ = 0;
  int update_arrange_calls_ = 0;
  std::uint64_t guid_state_;
  std::map<std::string, std::unique_ptr<Builder>> builders_;  // by lower-cased file name
  std::map<std::string, PeakStats> peak_stats_;
};

}  // namespace reaper_sim
