#pragma once
// What Tavrel's library knows of a sound, as a "send" carries it: its text fields ("meta"), a
// colour of its own, its cue points ("markers"), and the options that turn them into names,
// notes, colours and positions. Pure: no REAPER, no files.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::place {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#RRGGBB", hex digits in either case; nothing for any other text.
std::optional<Rgb> parse_hex_color(std::string_view text);

// The library's text fields by key (keys exact, as sent).
using MetaFields = std::map<std::string, std::string, std::less<>>;

// A cue point of the file: seconds of the source, and its name as sent.
struct CuePoint {
  double at_s = 0;  // finite, >= 0
  std::string name;
  bool operator==(const CuePoint&) const = default;
};

// At most this many cue points of one sound become take markers: REAPER makes each on its main
// thread, and a file holds far fewer.
inline constexpr std::size_t kMaxMarkers = 1000;

struct SoundMeta {
  std::optional<MetaFields> fields;  // "meta", when it was an object
  std::optional<Rgb> color;          // "color"
  std::vector<CuePoint> markers;     // "markers", in the order sent
  bool operator==(const SoundMeta&) const = default;
};

// A SoundMeta on the heap, copied as a value: most sounds carry none, and a sound is kept small.
class SoundMetaBox {
 public:
  SoundMetaBox() = default;
  SoundMetaBox(const SoundMetaBox& other) : meta_(other.meta_ ? std::make_unique<SoundMeta>(*other.meta_) : nullptr) {}
  SoundMetaBox& operator=(const SoundMetaBox& other) {
    if (this != &other) meta_ = other.meta_ ? std::make_unique<SoundMeta>(*other.meta_) : nullptr;
    return *this;
  }
  SoundMetaBox(SoundMetaBox&&) noexcept = default;
  SoundMetaBox& operator=(SoundMetaBox&&) noexcept = default;

  const SoundMeta* get() const { return meta_.get(); }
  SoundMeta& make() {
    if (!meta_) meta_ = std::make_unique<SoundMeta>();
    return *meta_;
  }
  bool operator==(const SoundMetaBox& other) const {
    return meta_ ? other.meta_ && *meta_ == *other.meta_ : !other.meta_;
  }

 private:
  std::unique_ptr<SoundMeta> meta_;
};

// The members "meta", "color" and "markers" of one sound (each nullptr when absent; null counts
// as absent). A value that cannot be used is left out and told in warnings as
// "<member> <why>"; nothing when the sound sent none of them.
std::optional<SoundMeta> read_sound_meta(const nlohmann::json* meta, const nlohmann::json* color,
                                         const nlohmann::json* markers, std::vector<std::string>& warnings);

// The fields of a "meta" object: strings as they are, numbers as their shortest text (integers
// without a fraction), booleans as "true" and "false"; null leaves the key out. Other values,
// and strings with a NUL character, are left out and told in warnings (when given).
MetaFields read_meta_fields(const nlohmann::json& object, std::vector<std::string>* warnings);

// "regions": a region per placed sound.
struct RegionOptions {
  std::optional<std::string> name_template;  // non-empty, no NUL
  bool render_matrix = false;                // its tracks ticked in the region render matrix
  bool operator==(const RegionOptions&) const = default;
};

// The send's options that use the library's fields.
struct LibraryOptions {
  std::optional<std::string> name_template, notes_template, track_name_template;  // non-empty, no NUL
  std::optional<std::string> color_by;  // "category", "catid" or "library"
  bool at_time_reference = false;       // "position": "bwf"
  std::optional<RegionOptions> regions;
  bool operator==(const LibraryOptions&) const = default;
};

// Reads them from the options object. A value of another type is ignored silently, as other
// malformed options are; a template with a NUL character and an unknown "color_by" or
// "position" text are ignored and told in warnings (when given). "regions" is an object (true
// is one with the defaults, false none); another value, or a "render_matrix" that is no
// boolean, is ignored with a warning.
LibraryOptions read_library_options(const nlohmann::json& options, std::vector<std::string>* warnings);

}  // namespace tavrel::place
