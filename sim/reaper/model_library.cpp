// The host functions behind the library's data in a project: colours, track names, take
// markers, the files' own metadata and the project's time offset. Where REAPER's behaviour is
// not documented the stand-in takes the choice that exposes a caller's mistake (see model.h for
// the confidence marks).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "model_objects.h"
#include "support/win_text.h"
#include "wav_chunks.h"

namespace reaper_sim {
namespace {

std::string text_or_empty(const char* p) { return p != nullptr ? p : ""; }

// The metadata REAPER reads from a file, under its identifiers: "BWF:<field>" from the bext
// chunk (the time reference as a decimal count of samples), "IXML:<A>:<B>" from the iXML
// document's elements BWFXML/A/B (code: scripts read "IXML:SCENE" and "IXML:BEXT:...").
std::vector<std::pair<std::string, std::string>> file_metadata(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto meta = tavrel::wav::read_metadata(std::filesystem::path(tavrel::support::widen(file)));
  if (!meta) return out;
  if (const auto& bext = meta->bext) {
    out.emplace_back("BWF:Description", bext->description);
    out.emplace_back("BWF:Originator", bext->originator);
    out.emplace_back("BWF:OriginatorReference", bext->originator_reference);
    out.emplace_back("BWF:OriginationDate", bext->origination_date);
    out.emplace_back("BWF:OriginationTime", bext->origination_time);
    out.emplace_back("BWF:TimeReference", std::to_string(bext->time_reference));
  }
  if (const auto& ixml = meta->ixml) {
    for (const std::vector<std::string>& path : tavrel::wav::ixml_leaves(*ixml)) {
      std::string id = "IXML";
      for (const std::string& name : path) id += ":" + name;
      out.emplace_back(std::move(id), tavrel::wav::ixml_text(*ixml, path).value_or(""));
    }
  }
  return out;
}

}  // namespace

void Model::set_time_offset(ReaProject* proj, double seconds, double frame_rate) {
  if (Project* project = project_or_current(proj, "set_time_offset")) {
    project->time_offset = seconds;
    project->frame_rate = frame_rate;
  }
}

// "Make an OS dependent color from RGB values (e.g. RGB() macro on Windows). r,g and b are in
// [0..255]" (doc): Windows' RGB puts red in the low byte. A value outside is misuse.
int Model::ColorToNative(int r, int g, int b) {
  for (const int c : {r, g, b}) {
    if (c < 0 || c > 255) fault("ColorToNative: " + std::to_string(c) + " is not in 0..255");
  }
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// I_CUSTOMCOLOR: "OS dependent color|0x1000000 ... If you do not |0x1000000, then it will not be
// used, but will store the color" (doc): stored as given.
bool Model::SetMediaTrackInfo_Value(MediaTrack* tr, const char* parmname, double value) {
  Track* track = live<Track>(tr, "SetMediaTrackInfo_Value");
  if (track == nullptr) return false;
  const std::string key = text_or_empty(parmname);
  if (key == "I_CUSTOMCOLOR") {
    track->color = static_cast<int>(value);
  } else {
    unknown_keys_.push_back("track value " + key);
    return false;
  }
  touch(track->project);
  return true;
}

// P_NAME, P_EXT:<key> and GUID (doc), as items and takes have them; setting "" removes a P_EXT
// key (unk, as for items).
bool Model::GetSetMediaTrackInfo_String(MediaTrack* tr, const char* parmname, char* buf, bool set) {
  Track* track = live<Track>(tr, "GetSetMediaTrackInfo_String");
  if (track == nullptr || buf == nullptr) return false;
  const std::string key = text_or_empty(parmname);
  std::string* field = nullptr;
  if (key == "P_NAME") {
    field = &track->name;
  } else if (key == "GUID") {
    field = &track->guid;
    if (set) return false;  // not modelled
  } else if (key.starts_with("P_EXT:") && key.size() > 6) {
    const std::string name = key.substr(6);
    if (set) {
      if (buf[0] == '\0') {
        track->ext.erase(name);
      } else {
        track->ext[name] = buf;
      }
      touch(track->project);
      return true;
    }
    const auto it = track->ext.find(name);
    if (it == track->ext.end()) return false;
    field = &it->second;
  } else {
    unknown_keys_.push_back("track string " + key);
    return false;
  }
  if (set) {
    *field = buf;
    touch(track->project);
  } else {
    std::strcpy(buf, field->c_str());
  }
  return true;
}

// "If idx<0, a take marker will be added, otherwise an existing take marker will be updated.
// Returns the index of the new or updated take marker (which may change if srcPos is updated)"
// (doc): markers are kept by position, in source time. Adding one without a position, or a null
// name, is not documented (unk): misuse here. An index past the markers gives -1 (unk).
int Model::SetTakeMarker(MediaItem_Take* tk, int idx, const char* name, double* srcpos, int* color) {
  Take* take = live<Take>(tk, "SetTakeMarker");
  if (take == nullptr) return -1;
  if (name == nullptr) {
    fault("SetTakeMarker was given a null name");
    return -1;
  }
  std::vector<TakeMarker>& markers = take->props.markers;
  if (idx < 0 && srcpos == nullptr) {
    fault("SetTakeMarker: a new take marker needs a position");
    return -1;
  }
  if (srcpos != nullptr && !std::isfinite(*srcpos)) {
    fault("SetTakeMarker: the position is not finite");
    return -1;
  }
  if (idx >= static_cast<int>(markers.size())) return -1;
  TakeMarker marker = idx < 0 ? TakeMarker{} : markers[static_cast<std::size_t>(idx)];
  if (idx >= 0) markers.erase(markers.begin() + idx);
  marker.name = name;
  if (srcpos != nullptr) marker.position = *srcpos;
  if (color != nullptr) marker.color = *color;
  // After the markers at the same position, as a later one is added.
  const auto at = std::upper_bound(markers.begin(), markers.end(), marker.position,
                                   [](double position, const TakeMarker& m) { return position < m.position; });
  const int index = static_cast<int>(at - markers.begin());
  markers.insert(at, std::move(marker));
  touch(project_of(take->item));
  return index;
}

// "Get text-based metadata from a media file for a given identifier. Call with identifier=""
// to list all identifiers contained in the file, separated by newlines" (doc). It returns 1
// with the value and 0 without one (code: scripts test for 1); a missing identifier leaves the
// buffer as it was (unk). Only a file source is read: a section or another wrapper gives 0
// (unk), so a caller has to ask the file's own source.
int Model::GetMediaFileMetadata(PCM_source* src, const char* identifier, char* buf, int size) {
  Source* source = live<Source>(src, "GetMediaFileMetadata");
  if (source == nullptr) return 0;
  if (buf == nullptr || size <= 0) {
    fault("GetMediaFileMetadata was given no buffer");
    return 0;
  }
  if (source->kind != SourceKind::File || source->offline) return 0;
  const auto values = file_metadata(source->file);
  const std::string id = text_or_empty(identifier);
  if (id.empty()) {
    if (values.empty()) return 0;
    std::string list;
    for (const auto& [name, value] : values) list += (list.empty() ? "" : "\n") + name;
    copy_out(list, buf, size);
    return 1;
  }
  for (const auto& [name, value] : values) {
    if (name == id) {
      copy_out(value, buf, size);
      return 1;
    }
  }
  return 0;
}

// "Returns the sample rate. MIDI source media will return zero" (doc); a section gives its
// file's (inf); an offline source, having no file to read, 0 (unk).
int Model::GetMediaSourceSampleRate(PCM_source* src) {
  const Source* source = live<Source>(src, "GetMediaSourceSampleRate");
  while (source != nullptr && source->kind == SourceKind::Section) source = source->parent;
  if (source == nullptr || source->kind != SourceKind::File || source->offline) return 0;
  return static_cast<int>(source->wav.spec.sample_rate);
}

// "Gets project time offset in seconds (project settings - project start time). If rndframe is
// true, the offset is rounded to a multiple of the project frame size" (doc).
double Model::GetProjectTimeOffset(ReaProject* proj, bool rndframe) {
  const Project* project = project_or_current(proj, "GetProjectTimeOffset");
  if (project == nullptr) return 0;
  if (!rndframe || !(project->frame_rate > 0)) return project->time_offset;
  return std::round(project->time_offset * project->frame_rate) / project->frame_rate;
}

}  // namespace reaper_sim
