#pragma once
// One element of a send's payload.items as the request reader scans it, without a value tree:
// for each member a sound reads, its last value (of duplicate members the last counts, as in a
// value tree). Values other members hold are checked and dropped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrel::place {

// The members of an item that reading a sound looks at, segments' bounds included.
enum class ItemField : std::uint8_t {
  path,
  rate,
  id,
  start_s,
  end_s,
  name,
  notes,
  fade_in_s,
  fade_out_s,
  fade_shape,
  gain_db,
  pitch_semitones,
  preserve_pitch,
  sync_s,
  meta,
  color,
  markers,
  count,
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(ItemField::count)> kItemFieldNames = {
    "path", "rate",       "id",         "start_s", "end_s",           "name",          "notes",
    "fade_in_s", "fade_out_s", "fade_shape", "gain_db", "pitch_semitones", "preserve_pitch", "sync_s",
    "meta",      "color",      "markers"};

inline const char* field_name(ItemField field) { return kItemFieldNames[static_cast<std::size_t>(field)].data(); }

enum class FlatKind : std::uint8_t { absent, null, boolean, number, string, container };

// A member's value; a container by kind and its text as written.
struct FlatScalar {
  FlatKind kind = FlatKind::absent;
  bool boolean = false;
  double number = 0;
  std::string_view text;  // into the request, or into decoded when a string held escapes
  std::string decoded;
};

struct FlatSegment {
  bool is_object = false;
  FlatScalar start_s, end_s;
};

struct FlatSegments {
  enum class Kind : std::uint8_t { absent, null, array, other } kind = Kind::absent;
  std::span<const FlatSegment> elements;
};

// An item's "loudness": an object's three members, or another value by kind.
struct FlatLoudness {
  enum class Kind : std::uint8_t { absent, null, object, other } kind = Kind::absent;
  FlatScalar measure, target, match;
};

struct FlatItem {
  bool is_object = false;
  std::array<FlatScalar, static_cast<std::size_t>(ItemField::count)> fields;
  FlatSegments segments;
  FlatLoudness loudness;

  FlatScalar& operator[](ItemField field) { return fields[static_cast<std::size_t>(field)]; }
  const FlatScalar& operator[](ItemField field) const { return fields[static_cast<std::size_t>(field)]; }
};

}  // namespace tavrel::place
