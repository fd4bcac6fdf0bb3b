// The stand-in's project files: what Main_openProject reads. REAPER's own .rpp format is not
// modelled; tests and the demo write this small JSON form instead.
//
//   {
//     "media_dir": "Media",            the project's media folder setting (REAPER's
//                                      RECORD_PATH): absolute, or relative to this file's
//                                      folder; absent or "" = this file's folder
//     "cursor": 1.5,                   edit cursor, seconds
//     "time_selection": [0.0, 2.0],    time selection [start, end]
//     "loop": [0.0, 2.0],              loop points [start, end]
//     "view": [0.0, 20.0],             the arrange view [start, end]
//     "time_offset": 3600.0,           project settings: the project's start time, seconds
//     "frame_rate": 30.0,              and its frame rate
//     "tracks": [{"name": "Drums", "selected": true, "color": 0, "ext": {"key": "value"}}, ...],
//     "markers": [{"position": 1.0, "region": false, "end": 1.0, "name": "", "number": 1,
//                  "color": 0, "selected": false,
//                  "render_tracks": [{"track": 0, "flag": 1}, ...]}, ...],
//                                      markers and regions (markers.h); "number" 0 or absent =
//                                      the lowest free one; "render_tracks": a region's ticks in
//                                      the region render matrix, by index into "tracks" (written
//                                      only when it has some)
//     "tempo": {"bpm": 120, "num": 4, "denom": 4, "grid": 0.25, "swing_mode": 0, "swing": 0},
//     "ext_state": {"extname": {"key": "value"}},   SetProjExtState's values
//     "items": [{
//       "track": 0,                    index into "tracks" (required)
//       "position": 0.0, "length": 1.0 (default: the active take's source length),
//       "fadein": 0.0, "fadeout": 0.0, "fadein_auto": 0.0, "fadeout_auto": 0.0,
//       "fadein_shape": 0, "fadeout_shape": 0,   C_FADEINSHAPE/C_FADEOUTSHAPE, 0..6
//       "snapoffs": 0.0,               D_SNAPOFFSET (written only when not 0)
//       "volume": 1.0, "loop": false, "mute": false, "selected": false, "notes": "",
//       "item_ext": {"key": "value"},  P_EXT:<key> values
//       "color": 0,                    I_CUSTOMCOLOR (ColorToNative(r,g,b) | 0x1000000)
//       "takes": [{
//         "file": "kick.wav",          absolute, or relative to this file's folder; a file
//                                      that is missing or cannot be read loads offline, as
//                                      REAPER loads projects with missing media (required)
//         "name": "", "startoffs": 0.0, "playrate": 1.0, "pitch": 0.0, "volume": 1.0,
//         "preserve_pitch": true, "ext": {"key": "value"},
//         "markers": [{"position": 1.5, "name": "cue", "color": 0}, ...]   take markers, source time
//       }, ...],
//       "active_take": 0,
//       or, for an item with one take, that take's members beside the item's: "file",
//       "take_name", "startoffs", "playrate", "pitch", "take_volume", "preserve_pitch",
//       "take_ext"; an item with neither "takes" nor "file" has no take
//     }, ...]
//   }
//
// Every member is optional except an item's "track" and a take's "file". A file that cannot be
// read or that does not have this form leaves the open project as it was and is recorded as a
// fault.
//
// project_file_text writes a project in this form, with read-only members beside it: "file",
// "guid" on tracks, items and takes, each take's "source" ("file", "section", "midi",
// "placeholder" or "none"), "offline" and, for a section, its "layers" from the outermost in
// (read back as the whole file), and the undo history ("undo", "undo_position"). Colours,
// track ext values, take markers and the time offset and frame rate are written only when
// they are set.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model_objects.h"
#include "support/win_text.h"

namespace reaper_sim {

using nlohmann::json;

namespace {

double number(const json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string string(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::map<std::string, std::string> ext(const json& object, const char* key) {
  std::map<std::string, std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items()) {
    if (v.is_string() && !v.get<std::string>().empty()) out[k] = v.get<std::string>();
  }
  return out;
}

std::vector<TakeMarker> markers_of(const json& object) {
  std::vector<TakeMarker> out;
  const auto it = object.find("markers");
  if (it == object.end() || !it->is_array()) return out;
  for (const json& m : *it) {
    if (!m.is_object()) continue;
    out.push_back({number(m, "position", 0), string(m, "name"), static_cast<int>(number(m, "color", 0))});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  return out;
}

bool absolute(const std::string& p) {
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
}

std::string folder_of_file(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A fade shape member: absent is 0; anything but an integer 0..6 is an error.
bool shape(const json& object, const char* key, int& out, std::string& error) {
  const auto it = object.find(key);
  out = 0;
  if (it == object.end()) return true;
  if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 6) {
    error = std::string("\"") + key + "\" must be an integer 0..6";
    return false;
  }
  out = it->get<int>();
  return true;
}

}  // namespace

// One take from its form; "file" relative to `folder`. Null and `error` set when malformed.
Model::Take* Model::read_take(Item* item, const json& t, const std::string& folder, std::string& error) {
  if (!t.is_object() || !t.contains("file") || !t["file"].is_string()) {
    error = "a take without a \"file\"";
    return nullptr;
  }
  std::string file = t["file"].get<std::string>();
  if (!absolute(file) && !folder.empty()) file = folder + "\\" + file;
  Take* take = make<Take>();
  take->props.guid = new_guid();
  take->item = item;
  take->props.name = string(t, "name");
  take->props.start_offset = number(t, "startoffs", 0);
  take->props.play_rate = number(t, "playrate", 1);
  take->props.pitch = number(t, "pitch", 0);
  take->props.volume = number(t, "volume", 1);
  take->props.preserve_pitch = flag(t, "preserve_pitch", true);
  take->props.ext = ext(t, "ext");
  take->props.markers = markers_of(t);
  Source* source = open_file_source(file, false);
  if (source == nullptr) {  // offline media
    source = make<Source>();
    source->file = file;
    source->offline = true;
  }
  take->source = source;
  source->take = take;
  return take;
}

// One item from its form, on `track` (not yet in its list). Null and `error` set when malformed;
// whatever was made for it is gone again.
Model::Item* Model::read_item(Track* track, const json& i, const std::string& folder, std::string& error) {
  Item* item = make<Item>();
  item->props.guid = new_guid();
  item->track = track;
  const auto fail = [&](std::string text) -> Item* {
    if (!text.empty()) error = std::move(text);
    kill_item(item);
    return nullptr;
  };
  ItemProps& p = item->props;
  p.position = number(i, "position", 0);
  p.snap_offset = number(i, "snapoffs", 0);
  p.fade_in = number(i, "fadein", 0);
  p.fade_out = number(i, "fadeout", 0);
  p.fade_in_auto = number(i, "fadein_auto", 0);
  p.fade_out_auto = number(i, "fadeout_auto", 0);
  if (!shape(i, "fadein_shape", p.fade_in_shape, error) || !shape(i, "fadeout_shape", p.fade_out_shape, error)) {
    return fail({});
  }
  p.volume = number(i, "volume", 1);
  p.loop_source = flag(i, "loop", false);
  p.mute = flag(i, "mute", false);
  p.selected = flag(i, "selected", false);
  p.notes = string(i, "notes");
  p.ext = ext(i, "item_ext");
  p.color = static_cast<int>(number(i, "color", 0));
  if (i.contains("takes") && i.contains("file")) return fail("an item with both \"takes\" and \"file\"");
  json takes = i.value("takes", json::array());
  if (!takes.is_array()) return fail("\"takes\" must be an array");
  if (i.contains("file")) {
    takes = json::array({{{"file", i["file"]},
                          {"name", string(i, "take_name")},
                          {"startoffs", number(i, "startoffs", 0)},
                          {"playrate", number(i, "playrate", 1)},
                          {"pitch", number(i, "pitch", 0)},
                          {"volume", number(i, "take_volume", 1)},
                          {"preserve_pitch", flag(i, "preserve_pitch", true)},
                          {"ext", i.value("take_ext", json::object())},
                          {"markers", i.value("markers", json::array())}}});
  }
  for (const json& t : takes) {
    Take* take = read_take(item, t, folder, error);
    if (take == nullptr) return fail({});
    item->takes.push_back(take);
  }
  const auto active = i.value("active_take", json(0));
  if (!active.is_number_integer() || active.get<long long>() < 0 ||
      (active.get<long long>() > 0 && active.get<std::size_t>() >= item->takes.size())) {
    return fail("\"active_take\" is not one of the item's takes");
  }
  p.active_take = active.get<int>();
  const double source_length =
      item->takes.empty() ? 0.0 : item->takes[static_cast<std::size_t>(p.active_take)]->source->length;
  p.length = number(i, "length", source_length);
  return item;
}

bool Model::open_project_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(tavrel::support::widen(path)), std::ios::binary);
  if (!in) {
    fault("Main_openProject: cannot read " + path);
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  const json doc = json::parse(content.str(), nullptr, false);
  if (!doc.is_object() || (doc.contains("tracks") && !doc["tracks"].is_array()) ||
      (doc.contains("items") && !doc["items"].is_array())) {
    fault("Main_openProject: not a stand-in project file: " + path);
    return false;
  }
  const json tracks = doc.value("tracks", json::array());
  const json items = doc.value("items", json::array());
  const json markers = doc.value("markers", json::array());
  if (!markers.is_array()) {
    fault("Main_openProject: \"markers\" must be an array in " + path);
    return false;
  }
  for (const json& item : items) {
    if (!item.is_object() || !item.contains("track") || !item["track"].is_number_integer() ||
        item["track"].get<long long>() < 0 || item["track"].get<long long>() >= static_cast<long long>(tracks.size())) {
      fault("Main_openProject: an item without a valid \"track\" in " + path);
      return false;
    }
  }

  // Everything is read before the tab changes, so that a bad item leaves it as it was.
  const std::string folder = folder_of_file(path);
  std::vector<Track*> new_tracks;
  for (const json& t : tracks) {
    Track* track = make<Track>();
    track->guid = new_guid();
    if (t.is_object()) {
      track->name = string(t, "name");
      track->selected = flag(t, "selected", false);
      track->color = static_cast<int>(number(t, "color", 0));
      track->ext = ext(t, "ext");
    }
    new_tracks.push_back(track);
  }
  for (const json& i : items) {
    Track* track = new_tracks[i["track"].get<std::size_t>()];
    std::string error;
    Item* item = read_item(track, i, folder, error);
    if (item == nullptr) {
      for (Track* t : new_tracks) kill_track(t);
      fault("Main_openProject: " + error + " in " + path);
      return false;
    }
    track->items.push_back(item);
  }

  // Opening a project in a tab keeps the tab's ReaProject* (SWS tells tabs apart by that
  // pointer and learns of loads separately; inf). Everything inside is new.
  Project* project = current();
  kill_contents(project);
  project->file = path;
  project->record_path = string(doc, "media_dir");
  project->cursor = number(doc, "cursor", 0);
  project->time_offset = number(doc, "time_offset", 0);
  project->frame_rate = number(doc, "frame_rate", 30);
  auto range = [&](const char* key, double& start, double& end, double fallback_end) {
    start = 0;
    end = fallback_end;
    if (const auto it = doc.find(key); it != doc.end() && it->is_array() && it->size() == 2) {
      start = (*it)[0].is_number() ? (*it)[0].get<double>() : 0;
      end = (*it)[1].is_number() ? (*it)[1].get<double>() : fallback_end;
    }
  };
  range("time_selection", project->time_start, project->time_end, 0);
  range("loop", project->loop_start, project->loop_end, 0);
  range("view", project->view_start, project->view_end, kDefaultViewLength);
  if (!(project->view_end > project->view_start)) {
    project->view_start = 0;
    project->view_end = kDefaultViewLength;
  }
  for (Track* track : new_tracks) {
    track->project = project;
    sort_items(track);
    project->tracks.push_back(track);
  }
  if (const auto it = doc.find("tempo"); it != doc.end() && it->is_object()) {
    TempoGrid& g = project->grid;
    g.bpm = number(*it, "bpm", 120);
    g.num = static_cast<int>(number(*it, "num", 4));
    g.denom = static_cast<int>(number(*it, "denom", 4));
    g.division = number(*it, "grid", 0.25);
    g.swing_mode = static_cast<int>(number(*it, "swing_mode", 0));
    g.swing = number(*it, "swing", 0);
    if (!(g.bpm > 0) || g.num < 1 || g.denom < 1 || !(g.division > 0)) g = {};
  }
  if (const auto it = doc.find("ext_state"); it != doc.end() && it->is_object()) {
    for (const auto& [extname, keys] : it->items()) {
      if (!keys.is_object()) continue;
      for (const auto& [key, value] : keys.items()) {
        if (value.is_string()) project->ext_state[extname][key] = value.get<std::string>();
      }
    }
  }
  for (const json& m : markers) {
    if (!m.is_object() || !m.contains("position") || !m["position"].is_number()) continue;
    MarkerState state{.region = flag(m, "region", false),
                      .start = number(m, "position", 0),
                      .end = number(m, "end", number(m, "position", 0)),
                      .name = string(m, "name"),
                      .color = static_cast<int>(number(m, "color", 0)),
                      .selected = flag(m, "selected", false)};
    if (const auto ticks = m.find("render_tracks"); state.region && ticks != m.end() && ticks->is_array()) {
      for (const json& tick : *ticks) {
        const double track = tick.is_object() ? number(tick, "track", -1) : -1;
        const int value = tick.is_object() ? static_cast<int>(number(tick, "flag", 1)) : 0;
        if (track >= 0 && track < static_cast<double>(new_tracks.size()) && value > 0) {
          state.render_tracks[new_tracks[static_cast<std::size_t>(track)]->guid] = value;
        }
      }
    }
    add_marker_state(project, std::move(state), static_cast<int>(number(m, "number", 0)));
  }
  reset_history(project);
  touch(project);
  return true;
}

namespace {

const char* kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::File:
      return "file";
    case SourceKind::Section:
      return "section";
    case SourceKind::Midi:
      return "midi";
    case SourceKind::Placeholder:
      return "placeholder";
  }
  return "none";
}

json ext_json(const std::map<std::string, std::string>& values) {
  json out = json::object();
  for (const auto& [k, v] : values) out[k] = v;
  return out;
}

}  // namespace

std::string Model::project_file_text(ReaProject* proj) {
  Project* project = project_or_current(proj, "project_file_text");
  if (project == nullptr) return "{}";
  json tracks = json::array();
  json items = json::array();
  for (std::size_t t = 0; t < project->tracks.size(); ++t) {
    const Track* track = project->tracks[t];
    json track_entry = {{"name", track->name}, {"selected", track->selected}, {"guid", track->guid}};
    if (track->color != 0) track_entry["color"] = track->color;
    if (!track->ext.empty()) track_entry["ext"] = ext_json(track->ext);
    tracks.push_back(std::move(track_entry));
    for (const Item* item : track->items) {
      const ItemProps& p = item->props;
      json takes = json::array();
      for (const Take* take : item->takes) {
        const TakeProps& tp = take->props;
        json entry = {{"name", tp.name},
                      {"startoffs", tp.start_offset},
                      {"playrate", tp.play_rate},
                      {"pitch", tp.pitch},
                      {"volume", tp.volume},
                      {"preserve_pitch", tp.preserve_pitch},
                      {"ext", ext_json(tp.ext)},
                      {"guid", tp.guid},
                      {"source", take->source != nullptr ? kind_name(take->source->kind) : "none"}};
        const Source* root = take->source;
        json layers = json::array();
        while (root != nullptr && root->kind == SourceKind::Section && root->parent != nullptr) {
          layers.push_back(
              {{"offset", root->section_offset}, {"length", root->section_length}, {"reversed", root->reversed}});
          root = root->parent;
        }
        if (!layers.empty()) entry["layers"] = std::move(layers);
        if (!tp.markers.empty()) {
          json markers = json::array();
          for (const TakeMarker& m : tp.markers) {
            markers.push_back({{"position", m.position}, {"name", m.name}, {"color", m.color}});
          }
          entry["markers"] = std::move(markers);
        }
        if (root != nullptr && root->kind == SourceKind::File) {
          entry["file"] = root->file;
          entry["offline"] = root->offline;
        }
        takes.push_back(std::move(entry));
      }
      json item_entry = {{"track", t},
                       {"position", p.position},
                       {"length", p.length},
                       {"fadein", p.fade_in},
                       {"fadeout", p.fade_out},
                       {"fadein_auto", p.fade_in_auto},
                       {"fadeout_auto", p.fade_out_auto},
                       {"fadein_shape", p.fade_in_shape},
                       {"fadeout_shape", p.fade_out_shape},
                       {"volume", p.volume},
                       {"loop", p.loop_source},
                       {"mute", p.mute},
                       {"selected", p.selected},
                       {"notes", p.notes},
                       {"item_ext", ext_json(p.ext)},
                       {"takes", std::move(takes)},
                       {"active_take", p.active_take},
                       {"guid", p.guid}};
      if (p.color != 0) item_entry["color"] = p.color;
      if (p.snap_offset != 0) item_entry["snapoffs"] = p.snap_offset;
      items.push_back(std::move(item_entry));
    }
  }
  json markers = json::array();
  for (const Marker* marker : project->markers) {
    const MarkerState& m = marker->state;
    json entry = {{"position", m.start}, {"region", m.region},     {"end", m.end},   {"name", m.name},
                  {"number", m.number},  {"color", m.color},       {"selected", m.selected}, {"guid", m.guid}};
    json ticks = json::array();
    for (std::size_t t = 0; t < project->tracks.size(); ++t) {
      const auto tick = m.render_tracks.find(project->tracks[t]->guid);
      if (tick != m.render_tracks.end()) ticks.push_back({{"track", t}, {"flag", tick->second}});
    }
    if (!ticks.empty()) entry["render_tracks"] = std::move(ticks);
    markers.push_back(std::move(entry));
  }
  json ext_state = json::object();
  for (const auto& [extname, keys] : project->ext_state) ext_state[extname] = ext_json(keys);
  const TempoGrid& g = project->grid;
  json doc = {{"file", project->file},
                    {"media_dir", project->record_path},
                    {"cursor", project->cursor},
                    {"time_selection", {project->time_start, project->time_end}},
                    {"loop", {project->loop_start, project->loop_end}},
                    {"view", {project->view_start, project->view_end}},
                    {"tracks", std::move(tracks)},
                    {"items", std::move(items)},
                    {"undo", project->descriptions},
                    {"undo_position", project->position}};
  // Only when the project has them, so that a project without stays in the form it always had.
  if (!markers.empty()) doc["markers"] = std::move(markers);
  if (!ext_state.empty()) doc["ext_state"] = std::move(ext_state);
  if (g != TempoGrid{}) {
    doc["tempo"] = {{"bpm", g.bpm}, {"num", g.num},           {"denom", g.denom},
                    {"grid", g.division}, {"swing_mode", g.swing_mode}, {"swing", g.swing}};
  }
  if (project->time_offset != 0) doc["time_offset"] = project->time_offset;
  if (project->frame_rate != 30) doc["frame_rate"] = project->frame_rate;
  return doc.dump(2);
}

bool Model::save_project_file(ReaProject* proj, const std::string& path) {
  Project* project = project_or_current(proj, "save_project_file");
  if (project == nullptr) return false;
  const std::string text = project_file_text(proj);
  std::ofstream out(std::filesystem::path(tavrel::support::widen(path)), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    fault("Main_SaveProject: cannot write " + path);
    return false;
  }
  project->file = path;
  return true;
}

// A user's insert: one undo point, as REAPER makes one for an insert of media (code: REAPER's
// own inserts are undoable steps; the description is the caller's).
std::string Model::insert_items(const std::string& items_json, const std::string& undo_description) {
  const json items = json::parse(items_json, nullptr, false);
  if (!items.is_array()) return "\"items\" must be an array";
  Project* project = current();
  const std::string folder = folder_of_file(project->file);
  std::size_t needed = project->tracks.size();
  for (const json& i : items) {
    if (!i.is_object() || !i.contains("track") || !i["track"].is_number_integer() || i["track"].get<long long>() < 0 ||
        i["track"].get<long long>() > 10000) {
      return "an item without a valid \"track\"";
    }
    needed = std::max(needed, i["track"].get<std::size_t>() + 1);
  }
  std::vector<Track*> new_tracks;
  for (std::size_t n = project->tracks.size(); n < needed; ++n) {
    Track* track = make<Track>();
    track->guid = new_guid();
    new_tracks.push_back(track);
  }
  const auto track_at = [&](std::size_t index) {
    return index < project->tracks.size() ? project->tracks[index] : new_tracks[index - project->tracks.size()];
  };
  std::vector<Item*> made;
  for (const json& i : items) {
    std::string error;
    Item* item = read_item(track_at(i["track"].get<std::size_t>()), i, folder, error);
    if (item == nullptr) {
      for (Item* m : made) kill_item(m);
      for (Track* t : new_tracks) kill_track(t);
      return error;
    }
    made.push_back(item);
  }
  Undo_BeginBlock2(nullptr);
  for (Track* track : new_tracks) {
    track->project = project;
    project->tracks.push_back(track);
  }
  for (Item* item : made) {
    item->track->items.push_back(item);
    sort_items(item->track);
  }
  touch(project);
  Undo_EndBlock2(nullptr, undo_description.c_str(), -1);
  return {};
}

std::string Model::add_take(MediaItem* it, const std::string& take_json, bool make_active,
                            const std::string& undo_description) {
  Item* item = live<Item>(it, "add_take");
  if (item == nullptr) return "no such item";
  const json t = json::parse(take_json, nullptr, false);
  std::string error;
  Take* take = read_take(item, t, folder_of_file(project_of(item)->file), error);
  if (take == nullptr) return error;
  Undo_BeginBlock2(reinterpret_cast<ReaProject*>(project_of(item)));
  item->takes.push_back(take);
  if (make_active) item->props.active_take = static_cast<int>(item->takes.size()) - 1;
  touch(project_of(item));
  Undo_EndBlock2(reinterpret_cast<ReaProject*>(project_of(item)), undo_description.c_str(), -1);
  return {};
}

// "noprompt:" only skips the save prompt, which the stand-in never shows. "template:",
// "fxoffline:" and track templates are not modelled.
void Model::scroll_to_track(int first_visible) { current()->view_top_track = std::max(0, first_visible); }

void Model::Main_openProject(const char* name) {
  std::string path = name != nullptr ? name : "";
  if (path.starts_with("noprompt:")) path = path.substr(9);
  if (path.starts_with("template:") || path.starts_with("fxoffline:")) {
    fault("Main_openProject: the stand-in does not model " + path.substr(0, path.find(':') + 1));
    return;
  }
  open_project_file(path);
}

// ---------------------------------------------------------------------------------------
// Built-in actions of the main section.

const char* Model::builtin_command_name(int command) {
  switch (command) {
    case 40029:
      return "Edit: Undo";
    case 40030:
      return "Edit: Redo";
    case 40289:
      return "Item: Unselect all items";
    case 40297:
      return "Track: Unselect all tracks";
    case 40913:
      return "Track: Vertical scroll selected tracks into view";
    case 42230:
      return "File: Render project, using the most recent render settings, auto-close render dialog";
    default:
      return nullptr;
  }
}

bool Model::run_builtin_command(int command) {
  switch (command) {
    case 40029:
      Undo_DoUndo2(nullptr);
      return true;
    case 40030:
      Undo_DoRedo2(nullptr);
      return true;
    case 40289:
      SelectAllMediaItems(nullptr, false);
      return true;
    case 40297:
      for (Track* track : current()->tracks) track->selected = false;
      touch(current());
      return true;
    case 40913: {
      // Which part REAPER scrolls to is not documented (unk): here the first selected track
      // becomes the top one unless it is in view already; nothing moves without a selection.
      Project* project = current();
      const auto& tracks = project->tracks;
      const auto first = std::find_if(tracks.begin(), tracks.end(), [](const Track* t) { return t->selected; });
      if (first == tracks.end()) return true;
      const int index = static_cast<int>(first - tracks.begin());
      if (index < project->view_top_track || index >= project->view_top_track + kVisibleTracks) {
        project->view_top_track = index;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace reaper_sim
