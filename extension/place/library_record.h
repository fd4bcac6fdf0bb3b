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
  nlohmann::json others = nlohmann::json::object();  // members of later builds, kept as they are

  bool operator==(const LibraryRecord&) const = default;
  LabelInputs inputs() const { return {meta ? &*meta : nullptr, name, file, notes ? &*notes : nullptr, n}; }
};

// Whether a piece placed with these options gets a record: it carries the library's fields or
// a label that comes from a template or a field.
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

}  // namespace tavrel::place
