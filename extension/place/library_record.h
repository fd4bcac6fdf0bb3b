#pragma once
// What an item keeps of the library's data and of the labels the bridge gave it
// (P_EXT:tavrel_meta), so that "refresh" can redo them later and leave those the user changed.
// Pure: the record's text and the decision of a refresh.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "place/labels.h"
#include "protocol/sound_meta.h"

namespace tavrel::place {

inline constexpr const char* kRecordKey = "P_EXT:tavrel_meta";

// REAPER hands a P_EXT value back into a buffer whose size it is not told: the record stays
// well inside the one every reader passes (65,536 bytes).
inline constexpr std::size_t kMaxRecordBytes = 60000;

// A text as the bridge left it in REAPER: FNV-1a 64 of its bytes, and their count.
struct Fingerprint {
  std::uint64_t fnv = 0;
  std::size_t bytes = 0;
  bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint_of(std::string_view text);

// What the first piece of the sound that names a region keeps of it: the region (its GUID),
// its number in the request that made it ($n of its template), the template, and what REAPER
// held after the bridge wrote the name and the colour.
struct RegionLabel {
  std::string guid;
  std::size_t n = 1;
  std::optional<std::string> name_template;
  std::optional<Fingerprint> wrote_name;
  std::optional<int> wrote_color;
  bool operator==(const RegionLabel&) const = default;
};

struct LibraryRecord {
  std::string id;                     // the sound's id: an item that plays another sound now keeps a stale record
  std::optional<MetaFields> meta;     // the library's fields as last sent
  std::string name, file;             // the sound's "name" and file name
  std::optional<std::string> notes;   // its "notes", when sent
  std::size_t n = 1;                  // the piece's number
  std::optional<std::string> name_template, notes_template, color_by;
  std::string take;                   // the GUID of the take it named
  // What REAPER held after the bridge wrote it; nothing where the bridge left the value alone.
  std::optional<Fingerprint> wrote_name, wrote_notes;
  std::optional<int> wrote_color;
  std::optional<RegionLabel> region;  // on the piece that names its sound's region
  nlohmann::json others = nlohmann::json::object();  // members of later builds, kept as they are

  bool operator==(const LibraryRecord&) const = default;
  LabelInputs inputs() const { return {meta ? &*meta : nullptr, name, file, notes ? &*notes : nullptr, n}; }
};

// Whether a piece placed with these options gets a record: it carries the library's fields or
// a label that comes from a template or a field, or the send makes regions.
bool wants_record(const SendItem& sound, const LibraryOptions& options);

// The record of a piece before anything was written (no fingerprints yet).
LibraryRecord record_for(const SendItem& sound, const LibraryOptions& options, std::size_t n, std::string take_guid);

// The record as one line of JSON without the quote characters ' and ` (REAPER quotes a project
// file's values with ", ' or `, so that a text holding all three could not be written back),
// at most kMaxRecordBytes long: the fields are left out when it would be longer (meta_dropped),
// and nothing is kept at all when it still is.
struct RecordText {
  std::optional<std::string> text;
  bool meta_dropped = false;
};
RecordText record_text(const LibraryRecord& record);

// Nothing for a text that is no record of this build's version 1.
std::optional<LibraryRecord> read_record(std::string_view text);

// What a piece holds now: its take's name (nothing when the take the record names is gone), its
// item's notes and custom colour.
struct CurrentLabels {
  std::optional<std::string> take_name;
  std::string notes;
  int color = 0;
};

// What "refresh" writes: the labels that came from templates and that the user has not changed
// since (each nothing when it stays as it is), and how many labels were refreshed and kept.
struct RefreshedLabels {
  std::optional<std::string> take_name, notes;
  std::optional<int> color;
  std::size_t refreshed = 0, kept = 0;
};
// record.meta becomes meta. native: REAPER's ColorToNative.
RefreshedLabels refresh_labels(LibraryRecord& record, const MetaFields& meta, const CurrentLabels& now,
                               const std::function<int(Rgb)>& native);

// The region's name and colour a refresh gives it (after refresh_labels set the new fields),
// from what the region holds now: each nothing when it stays. A label the user changed since
// is kept; the colour follows the library only to another colour. Counts as refresh_labels.
struct RegionNow {
  std::string name;
  int color = 0;
};
struct RefreshedRegion {
  std::optional<std::string> name;
  std::optional<int> color;
  std::size_t refreshed = 0, kept = 0;
};
RefreshedRegion refresh_region(const LibraryRecord& record, const RegionNow& now, const std::function<int(Rgb)>& native);

// Whether a text or colour REAPER holds is still the one the bridge wrote (where it wrote
// nothing: while it is empty, or 0).
bool still_written(const std::optional<Fingerprint>& wrote, std::string_view now);
bool still_written(const std::optional<int>& wrote, int now);

}  // namespace tavrel::place
