// Markers and regions, the grid and tempo map, and the projects' extended state (markers.h says
// what is relied on).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "model_objects.h"

namespace reaper_sim {
namespace {

std::string text(const char* p) { return p != nullptr ? p : ""; }

// REAPER's default colours as native RGB (unk: its theme decides; these are its stock theme's).
constexpr int kDefaultMarkerColor = 0xFF0000;
constexpr int kDefaultRegionColor = 0x808080;

// The first region that shows this number (a project file may hold two; REAPER's choice then
// is unk).
Model::Marker* region_numbered(const Model::Project* project, int number) {
  for (Model::Marker* m : project->markers) {
    if (m->state.region && m->state.number == number) return m;
  }
  return nullptr;
}

bool number_taken(const Model::Project* project, const Model::Marker* by_other_than, int number) {
  return std::ranges::any_of(project->markers, [&](const Model::Marker* m) {
    return m != by_other_than && m->state.region && m->state.number == number;
  });
}

}  // namespace

Model::Project* Model::project_of(const Marker* marker) const { return marker->project; }

Model::Marker* Model::build_marker(const MarkerState& state) {
  marker_store_.push_back(std::make_unique<Marker>());
  Marker* marker = marker_store_.back().get();
  marker->state = state;
  return marker;
}

// Handles are only ever ours: one not in the store, or of a marker since removed, is a fault.
Model::Marker* Model::live_marker(const void* pointer, const char* function) {
  for (const auto& m : marker_store_) {
    if (m.get() != pointer) continue;
    if (m->alive) return m.get();
    fault(std::string(function) + ": a ProjectMarker* of a removed marker");
    return nullptr;
  }
  fault(std::string(function) + (pointer == nullptr ? ": a null ProjectMarker*" : ": not a ProjectMarker*"));
  return nullptr;
}

void Model::sort_markers(Project* project) {
  std::stable_sort(project->markers.begin(), project->markers.end(),
                   [](const Marker* a, const Marker* b) { return a->state.start < b->state.start; });
}

// As the items: a marker whose state is the one restored keeps its handle, the others are new.
void Model::restore_markers(Project* project, const std::vector<MarkerState>& markers) {
  std::vector<Marker*> restored;
  std::set<const Marker*> kept;
  for (const MarkerState& state : markers) {
    const auto same = std::ranges::find_if(project->markers, [&](const Marker* m) { return m->state == state; });
    if (same != project->markers.end() && !kept.contains(*same)) {
      kept.insert(*same);
      restored.push_back(*same);
    } else {
      Marker* marker = build_marker(state);
      marker->project = project;
      restored.push_back(marker);
    }
  }
  for (Marker* old : project->markers) {
    if (!kept.contains(old)) old->alive = false;
  }
  project->markers = std::move(restored);
}

std::string Model::add_marker_state(Project* project, MarkerState state, int wanted) {
  if (!std::isfinite(state.start) || !std::isfinite(state.end) || state.start < 0) return "a marker needs a position >= 0";
  if (state.region && state.end < state.start) std::swap(state.start, state.end);
  if (!state.region) state.end = state.start;
  std::set<int> used;
  for (const Marker* m : project->markers) {
    if (m->state.region == state.region) used.insert(m->state.number);
  }
  if (wanted > 0 && !used.contains(wanted)) {
    state.number = wanted;
  } else {
    state.number = 1;
    while (used.contains(state.number)) ++state.number;
  }
  if (state.guid.empty()) state.guid = new_guid();
  Marker* marker = build_marker(state);
  marker->project = project;
  project->markers.push_back(marker);
  sort_markers(project);
  touch(project);
  return {};
}

std::string Model::add_markers(const std::string& markers_json, const std::string& undo_description) {
  const nlohmann::json list = nlohmann::json::parse(markers_json, nullptr, false);
  if (!list.is_array()) return "\"markers\" must be an array";
  Project* project = current();
  const std::vector<Marker*> before = project->markers;
  for (const nlohmann::json& m : list) {
    if (!m.is_object() || !m.contains("position") || !m["position"].is_number()) {
      project->markers = before;
      return "each marker needs a \"position\"";
    }
    MarkerState state;
    state.region = m.value("region", false);
    state.start = m["position"].get<double>();
    state.end = m.value("end", state.start);
    state.name = m.value("name", "");
    state.color = m.value("color", 0);
    state.selected = m.value("selected", false);
    if (std::string error = add_marker_state(project, std::move(state), m.value("number", 0)); !error.empty()) {
      for (Marker* added : project->markers) {
        if (std::ranges::find(before, added) == before.end()) added->alive = false;
      }
      project->markers = before;
      return error;
    }
  }
  Undo_BeginBlock2(nullptr);
  Undo_EndBlock2(nullptr, undo_description.c_str(), -1);
  return {};
}

std::string Model::edit_marker(int index, const std::string& edit_json, const std::string& undo_description) {
  const nlohmann::json edit = nlohmann::json::parse(edit_json, nullptr, false);
  Project* project = current();
  if (!edit.is_object()) return "an edit must be an object";
  if (index < 0 || static_cast<std::size_t>(index) >= project->markers.size()) return "no marker " + std::to_string(index);
  Marker* marker = project->markers[static_cast<std::size_t>(index)];
  if (edit.value("delete", false)) {
    marker->alive = false;
    project->markers.erase(project->markers.begin() + index);
  } else {
    MarkerState state = marker->state;
    state.name = edit.value("name", state.name);
    state.color = edit.value("color", state.color);
    const double moved_by = edit.value("position", state.start) - state.start;
    state.start += moved_by;
    state.end = state.region ? edit.value("end", state.end + moved_by) : state.start;
    const int number = edit.value("number", state.number);
    if (!std::isfinite(state.start) || state.start < 0 || state.end < state.start) return "not a marker's position";
    if (number != state.number && state.region && number_taken(project, marker, number)) {
      return "region " + std::to_string(number) + " exists";
    }
    state.number = number;
    marker->state = std::move(state);
    sort_markers(project);
  }
  touch(project);
  Undo_BeginBlock2(nullptr);
  Undo_EndBlock2(nullptr, undo_description.c_str(), -1);
  return {};
}

std::string Model::select_markers(const std::vector<int>& indices) {
  Project* project = current();
  for (const int i : indices) {
    if (i < 0 || static_cast<std::size_t>(i) >= project->markers.size()) return "no marker " + std::to_string(i);
  }
  for (std::size_t i = 0; i < project->markers.size(); ++i) {
    project->markers[i]->state.selected = std::ranges::find(indices, static_cast<int>(i)) != indices.end();
  }
  return {};
}

void Model::set_grid(const TempoGrid& grid) {
  current()->grid = grid;
  touch(current());
}

int Model::EnumProjectMarkers3(ReaProject* proj, int idx, bool* isrgn, double* pos, double* rgnend, const char** name,
                               int* number, int* color) {
  Project* project = project_or_current(proj, "EnumProjectMarkers3");
  if (project == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= project->markers.size()) return 0;
  const MarkerState& m = project->markers[static_cast<std::size_t>(idx)]->state;
  if (isrgn != nullptr) *isrgn = m.region;
  if (pos != nullptr) *pos = m.start;
  if (rgnend != nullptr) *rgnend = m.region ? m.end : 0;
  if (name != nullptr) *name = m.name.c_str();
  if (number != nullptr) *number = m.number;
  if (color != nullptr) *color = m.color;
  return idx + 1;
}

int Model::GetNumRegionsOrMarkers(ReaProject* proj) {
  Project* project = project_or_current(proj, "GetNumRegionsOrMarkers");
  return project == nullptr ? 0 : static_cast<int>(project->markers.size());
}

ProjectMarker* Model::GetRegionOrMarker(ReaProject* proj, int index, const char* guid) {
  Project* project = project_or_current(proj, "GetRegionOrMarker");
  if (project == nullptr) return nullptr;
  if (index >= 0) {
    if (static_cast<std::size_t>(index) >= project->markers.size()) return nullptr;
    return reinterpret_cast<ProjectMarker*>(project->markers[static_cast<std::size_t>(index)]);
  }
  const std::string wanted = text(guid);
  for (Marker* m : project->markers) {
    if (m->state.guid == wanted) return reinterpret_cast<ProjectMarker*>(m);
  }
  return nullptr;
}

double Model::GetRegionOrMarkerInfo_Value(ReaProject* proj, ProjectMarker* handle, const char* parameter) {
  Project* project = project_or_current(proj, "GetRegionOrMarkerInfo_Value");
  Marker* marker = live_marker(handle, "GetRegionOrMarkerInfo_Value");
  if (project == nullptr || marker == nullptr) return 0;
  if (marker->project != project) {
    fault("GetRegionOrMarkerInfo_Value: a marker of another project");
    return 0;
  }
  const MarkerState& m = marker->state;
  const std::string key = text(parameter);
  if (key == "D_STARTPOS") return m.start;
  if (key == "D_ENDPOS") return m.end;
  if (key == "I_INDEX") {
    return static_cast<double>(std::ranges::find(project->markers, marker) - project->markers.begin());
  }
  if (key == "I_NUMBER") return m.number;
  if (key == "I_LANENUMBER") return 0;
  if (key == "I_CUSTOMCOLOR") return m.color;
  if (key == "I_DISPLAYEDCOLOR") {
    return m.color != 0 ? m.color & 0xFFFFFF : (m.region ? kDefaultRegionColor : kDefaultMarkerColor);
  }
  if (key == "B_ISREGION") return m.region ? 1 : 0;
  if (key == "B_UISEL") return m.selected ? 1 : 0;
  if (key == "B_HIDDEN") return 0;
  if (key == "B_VISIBLE") return 1;
  fault("GetRegionOrMarkerInfo_Value: the stand-in does not know " + key);
  return 0;
}

int Model::AddProjectMarker2(ReaProject* proj, bool isrgn, double pos, double rgnend, const char* name, int wantidx,
                             int color) {
  Project* project = project_or_current(proj, "AddProjectMarker2");
  if (project == nullptr) return -1;
  MarkerState state{.region = isrgn, .start = pos, .end = rgnend, .name = text(name), .color = color};
  if (!add_marker_state(project, std::move(state), wantidx).empty()) return -1;
  return marker_store_.back()->state.number;  // the marker just made
}

bool Model::SetProjectMarkerByIndex2(ReaProject* proj, int markrgnidx, bool isrgn, double pos, double rgnend,
                                     int IDnumber, const char* name, int color, int flags) {
  Project* project = project_or_current(proj, "SetProjectMarkerByIndex2");
  if (project == nullptr) return false;
  if (markrgnidx == -1 && (flags & 2) != 0) {  // the re-sort a caller owes after its unsorted updates
    sort_markers(project);
    return true;
  }
  if (markrgnidx < 0 || static_cast<std::size_t>(markrgnidx) >= project->markers.size()) return false;
  Marker* marker = project->markers[static_cast<std::size_t>(markrgnidx)];
  if (marker->state.region != isrgn) {
    fault("SetProjectMarkerByIndex2: isrgn does not match the marker at index " + std::to_string(markrgnidx));
    return false;
  }
  if (!std::isfinite(pos) || pos < 0 || (isrgn && !std::isfinite(rgnend))) return false;
  if (IDnumber >= 0 && isrgn && number_taken(project, marker, IDnumber)) return false;
  MarkerState& m = marker->state;
  m.start = pos;
  m.end = isrgn ? rgnend : pos;
  if (m.end < m.start) std::swap(m.start, m.end);
  if (IDnumber >= 0) m.number = IDnumber;
  if ((flags & 1) != 0) {
    m.name.clear();
  } else if (name != nullptr && *name != '\0') {
    m.name = name;
  }
  if (color != 0) m.color = color;
  if ((flags & 2) == 0) sort_markers(project);
  touch(project);
  return true;
}

// The same by the number the marker or region shows (the first that shows it; unk which REAPER
// takes when two markers share one).
bool Model::SetProjectMarker4(ReaProject* proj, int markrgnindexnumber, bool isrgn, double pos, double rgnend,
                              const char* name, int color, int flags) {
  Project* project = project_or_current(proj, "SetProjectMarker4");
  if (project == nullptr) return false;
  const auto it = std::ranges::find_if(project->markers, [&](const Marker* m) {
    return m->state.region == isrgn && m->state.number == markrgnindexnumber;
  });
  if (it == project->markers.end()) return false;
  return SetProjectMarkerByIndex2(proj, static_cast<int>(it - project->markers.begin()), isrgn, pos, rgnend, -1, name,
                                  color, flags & 1);
}

bool Model::GetSetRegionOrMarkerInfo_String(ReaProject* proj, ProjectMarker* handle, const char* parameter, char* buf,
                                            bool set) {
  Project* project = project_or_current(proj, "GetSetRegionOrMarkerInfo_String");
  Marker* marker = live_marker(handle, "GetSetRegionOrMarkerInfo_String");
  if (project == nullptr || marker == nullptr || buf == nullptr) return false;
  if (marker->project != project) {
    fault("GetSetRegionOrMarkerInfo_String: a marker of another project");
    return false;
  }
  const std::string key = text(parameter);
  std::string* value = key == "P_NAME" ? &marker->state.name : (key == "GUID" ? &marker->state.guid : nullptr);
  if (value == nullptr || (set && key == "GUID")) {
    fault("GetSetRegionOrMarkerInfo_String: the stand-in does not know " + key + (set ? " (to set)" : ""));
    return false;
  }
  if (set) {
    *value = buf;
    touch(project);
  } else {
    std::memcpy(buf, value->c_str(), value->size() + 1);  // NeedBig: REAPER is not told the size
  }
  return true;
}

void Model::SetRegionRenderMatrix(ReaProject* proj, int regionindex, MediaTrack* tr, int flag) {
  Project* project = project_or_current(proj, "SetRegionRenderMatrix");
  Track* track = live<Track>(tr, "SetRegionRenderMatrix");
  if (project == nullptr || track == nullptr) return;
  if (track->project != project) {
    fault("SetRegionRenderMatrix: a track of another project");
    return;
  }
  Marker* region = region_numbered(project, regionindex);
  if (region == nullptr) {
    fault("SetRegionRenderMatrix: no region shows the number " + std::to_string(regionindex));
    return;
  }
  if (flag > 0) {
    region->state.render_tracks[track->guid] = flag;
  } else if (flag < 0) {
    region->state.render_tracks.erase(track->guid);
  }
  touch(project);
}

MediaTrack* Model::EnumRegionRenderMatrix(ReaProject* proj, int regionindex, int rendertrack) {
  Project* project = project_or_current(proj, "EnumRegionRenderMatrix");
  if (project == nullptr || rendertrack < 0) return nullptr;
  const Marker* region = region_numbered(project, regionindex);
  if (region == nullptr) return nullptr;
  int seen = 0;
  for (Track* track : project->tracks) {
    if (!region->state.render_tracks.contains(track->guid)) continue;
    if (seen++ == rendertrack) return reinterpret_cast<MediaTrack*>(track);
  }
  return nullptr;
}

bool Model::marker_guid(ReaProject* proj, const std::string& index, char* buf, bool set) {
  Project* project = project_or_current(proj, "GetSetProjectInfo_String");
  if (project == nullptr || buf == nullptr) return false;
  if (set) {
    fault("GetSetProjectInfo_String: MARKER_GUID is read-only");
    return false;
  }
  std::size_t at = 0;
  int i = -1;
  try {
    i = std::stoi(index, &at);
  } catch (const std::exception&) {
    return false;
  }
  if (at != index.size() || i < 0 || static_cast<std::size_t>(i) >= project->markers.size()) return false;
  const std::string& guid = project->markers[static_cast<std::size_t>(i)]->state.guid;
  std::memcpy(buf, guid.c_str(), guid.size() + 1);
  return true;
}

int Model::GetSetProjectGrid(ReaProject* proj, bool set, double* division, int* swingmode, double* swingamt) {
  Project* project = project_or_current(proj, "GetSetProjectGrid");
  if (project == nullptr) return 0;
  TempoGrid& g = project->grid;
  if (set) {
    if (division != nullptr && *division > 0) g.division = *division;
    if (swingmode != nullptr) g.swing_mode = *swingmode;
    if (swingamt != nullptr) g.swing = std::clamp(*swingamt, -1.0, 1.0);
    touch(project);
  }
  if (division != nullptr) *division = g.division;
  if (swingmode != nullptr) *swingmode = g.swing_mode;
  if (swingamt != nullptr) *swingamt = g.swing;
  return 0;
}

double Model::TimeMap2_timeToQN(ReaProject* proj, double tpos) {
  Project* project = project_or_current(proj, "TimeMap2_timeToQN");
  return project == nullptr ? 0 : tpos * project->grid.bpm / 60;
}

double Model::TimeMap2_QNToTime(ReaProject* proj, double qn) {
  Project* project = project_or_current(proj, "TimeMap2_QNToTime");
  return project == nullptr ? 0 : qn * 60 / project->grid.bpm;
}

int Model::TimeMap_QNToMeasures(ReaProject* proj, double qn, double* start, double* end) {
  Project* project = project_or_current(proj, "TimeMap_QNToMeasures");
  if (project == nullptr) return 0;
  const double length = project->grid.num * 4.0 / project->grid.denom;
  const double measure = std::floor(qn / length + 1e-12);
  if (start != nullptr) *start = measure * length;
  if (end != nullptr) *end = (measure + 1) * length;
  return static_cast<int>(measure);
}

int Model::GetProjExtState(ReaProject* proj, const char* extname, const char* key, char* buf, int size) {
  Project* project = project_or_current(proj, "GetProjExtState");
  if (buf != nullptr && size > 0) buf[0] = '\0';
  if (project == nullptr) return 0;
  const auto section = project->ext_state.find(text(extname));
  if (section == project->ext_state.end()) return 0;
  const auto value = section->second.find(text(key));
  if (value == section->second.end()) return 0;
  if (buf != nullptr && size > 0) {
    const std::size_t n = std::min(value->second.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buf, value->second.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(value->second.size());
}

int Model::SetProjExtState(ReaProject* proj, const char* extname, const char* key, const char* value) {
  Project* project = project_or_current(proj, "SetProjExtState");
  if (project == nullptr) return 0;
  auto& section = project->ext_state[text(extname)];
  if (text(key).empty()) {
    section.clear();
  } else if (text(value).empty()) {
    section.erase(text(key));
  } else {
    section[text(key)] = text(value);
  }
  std::size_t size = 0;
  for (const auto& [k, v] : section) size += k.size() + v.size();
  if (section.empty()) project->ext_state.erase(text(extname));
  return static_cast<int>(size);
}

}  // namespace reaper_sim
