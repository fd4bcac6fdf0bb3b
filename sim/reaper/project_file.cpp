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
//     "tracks": [{"name": "Drums", "selected": true}, ...],
//     "items": [{
//       "track": 0,                    index into "tracks" (required)
//       "position": 0.0, "length": 1.0 (default: the source's length),
//       "file": "kick.wav",            absolute, or relative to this file's folder; a file
//                                      that is missing or cannot be read loads offline, as
//                                      REAPER loads projects with missing media; no "file" =
//                                      an item without a take
//       "take_name": "", "startoffs": 0.0, "playrate": 1.0, "preserve_pitch": true,
//       "fadein": 0.0, "fadeout": 0.0, "fadein_auto": 0.0, "fadeout_auto": 0.0,
//       "selected": false, "notes": "",
//       "item_ext": {"key": "value"}, "take_ext": {"key": "value"}   P_EXT:<key> values
//     }, ...]
//   }
//
// Every member is optional except an item's "track". A file that cannot be read or that does
// not have this form leaves the open project as it was and is recorded as a fault.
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

bool absolute(const std::string& p) {
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
}

}  // namespace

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
  for (const json& item : items) {
    if (!item.is_object() || !item.contains("track") || !item["track"].is_number_integer() ||
        item["track"].get<long long>() < 0 || item["track"].get<long long>() >= static_cast<long long>(tracks.size())) {
      fault("Main_openProject: an item without a valid \"track\" in " + path);
      return false;
    }
  }

  // Opening a project in a tab keeps the tab's ReaProject* (SWS tells tabs apart by that
  // pointer and learns of loads separately; inf). Everything inside is new.
  Project* project = current();
  kill_contents(project);
  const auto cut = path.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  project->file = path;
  project->record_path = string(doc, "media_dir");
  project->cursor = number(doc, "cursor", 0);
  auto range = [&](const char* key, double& start, double& end) {
    start = end = 0;
    if (const auto it = doc.find(key); it != doc.end() && it->is_array() && it->size() == 2) {
      start = (*it)[0].is_number() ? (*it)[0].get<double>() : 0;
      end = (*it)[1].is_number() ? (*it)[1].get<double>() : 0;
    }
  };
  range("time_selection", project->time_start, project->time_end);
  range("loop", project->loop_start, project->loop_end);

  for (const json& t : tracks) {
    Track* track = make<Track>();
    track->guid = new_guid();
    track->project = project;
    if (t.is_object()) {
      track->name = string(t, "name");
      track->selected = flag(t, "selected", false);
    }
    project->tracks.push_back(track);
  }
  for (const json& i : items) {
    Track* track = project->tracks[i["track"].get<std::size_t>()];
    Item* item = make<Item>();
    item->props.guid = new_guid();
    item->track = track;
    item->props.position = number(i, "position", 0);
    item->props.fade_in = number(i, "fadein", 0);
    item->props.fade_out = number(i, "fadeout", 0);
    item->props.fade_in_auto = number(i, "fadein_auto", 0);
    item->props.fade_out_auto = number(i, "fadeout_auto", 0);
    item->props.selected = flag(i, "selected", false);
    item->props.notes = string(i, "notes");
    item->props.ext = ext(i, "item_ext");
    if (i.contains("file")) {
      std::string file = string(i, "file");
      if (!absolute(file) && !folder.empty()) file = folder + "\\" + file;
      Take* take = make<Take>();
      take->props.guid = new_guid();
      take->item = item;
      take->props.name = string(i, "take_name");
      take->props.start_offset = number(i, "startoffs", 0);
      take->props.play_rate = number(i, "playrate", 1);
      take->props.preserve_pitch = flag(i, "preserve_pitch", true);
      take->props.ext = ext(i, "take_ext");
      Source* source = open_file_source(file, false);
      if (source == nullptr) {  // offline media
        source = make<Source>();
        source->file = file;
        source->offline = true;
      }
      take->source = source;
      source->take = take;
      item->takes.push_back(take);
    }
    item->props.length = number(i, "length", item->takes.empty() ? 0.0 : item->takes[0]->source->length);
    track->items.push_back(item);
  }
  for (Track* track : project->tracks) sort_items(track);
  reset_history(project);
  touch(project);
  return true;
}

// "noprompt:" only skips the save prompt, which the stand-in never shows. "template:",
// "fxoffline:" and track templates are not modelled.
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
    default:
      return false;
  }
}

}  // namespace reaper_sim
