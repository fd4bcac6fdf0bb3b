#include "protocol/send_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "protocol/answer.h"
#include "protocol/json_reader.h"
#include "protocol/warnings.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

// Longest pause or spacing an option may ask for.
constexpr double kMaxOptionSeconds = 3600;

// What REAPER's take volume and pitch controls reach.
constexpr double kMinGainDb = -150, kMaxGainDb = 24;
constexpr double kMaxPitch = 48;

// Slower than this no take can sensibly play; a positive rate near zero would stretch a sound
// to an endless timeline length (or overflow the positions of the sounds after it).
constexpr double kMinRate = 1e-6;

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  // find() on a value that is not an object finds nothing.
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json* member(const nlohmann::json& object, ItemField field) { return member(object, field_name(field)); }

// An item of a value tree with its members found in one pass over the object: looking each
// field up by name cost four fifths of reading an item.
struct TreeItem {
  bool is_object = false;
  std::array<const nlohmann::json*, static_cast<std::size_t>(ItemField::count)> fields{};
  const nlohmann::json* segments = nullptr;
  const nlohmann::json* loudness = nullptr;
};

TreeItem tree_item(const nlohmann::json& value) {
  TreeItem item;
  if (!value.is_object()) return item;
  item.is_object = true;
  for (const auto& [key, found] : value.get_ref<const nlohmann::json::object_t&>()) {
    if (key == "segments") {
      item.segments = &found;
      continue;
    }
    if (key == "loudness") {
      item.loudness = &found;
      continue;
    }
    const auto field = std::ranges::find(kItemFieldNames, std::string_view(key));
    if (field != kItemFieldNames.end()) item.fields[static_cast<std::size_t>(field - kItemFieldNames.begin())] = &found;
  }
  return item;
}

const nlohmann::json* member(const TreeItem& item, ItemField field) {
  return item.fields[static_cast<std::size_t>(field)];
}
const nlohmann::json* segments_member(const TreeItem& item) { return item.segments; }

// An item's "loudness" as a value to read; nothing when absent or null.
std::optional<nlohmann::json> loudness_member(const TreeItem& item) {
  if (item.loudness == nullptr || item.loudness->is_null()) return std::nullopt;
  return *item.loudness;
}
nlohmann::json flat_value(const FlatScalar& value) {
  switch (value.kind) {
    case FlatKind::boolean:
      return value.boolean;
    case FlatKind::number:
      return value.number;
    case FlatKind::string:
      return std::string(value.text);
    case FlatKind::container:
      return nlohmann::json::array();  // no member of "loudness" may be one
    case FlatKind::absent:
    case FlatKind::null:
      break;
  }
  return nullptr;
}
std::optional<nlohmann::json> loudness_member(const FlatItem& item) {
  if (!item.is_object) return std::nullopt;
  switch (item.loudness.kind) {
    case FlatLoudness::Kind::absent:
    case FlatLoudness::Kind::null:
      return std::nullopt;
    case FlatLoudness::Kind::other:
      return nlohmann::json::array();
    case FlatLoudness::Kind::object:
      break;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : {std::pair{"measure", &item.loudness.measure}, std::pair{"target", &item.loudness.target},
                                    std::pair{"match", &item.loudness.match}}) {
    if (value->kind != FlatKind::absent) object[name] = flat_value(*value);
  }
  return object;
}

// And of an item the request reader scanned (protocol/flat_item.h).
const FlatScalar* member(const FlatItem& item, ItemField field) {
  const FlatScalar& value = item[field];
  return item.is_object && value.kind != FlatKind::absent ? &value : nullptr;
}
const FlatScalar* member(const FlatSegment& segment, ItemField field) {
  if (!segment.is_object) return nullptr;
  const FlatScalar& value = field == ItemField::start_s ? segment.start_s : segment.end_s;
  return value.kind != FlatKind::absent ? &value : nullptr;
}
const FlatSegments* segments_member(const FlatItem& item) {
  return item.is_object && item.segments.kind != FlatSegments::Kind::absent ? &item.segments : nullptr;
}

bool is_object(const FlatItem& value) { return value.is_object; }
bool is_object(const TreeItem& value) { return value.is_object; }
bool is_array(const nlohmann::json& value) { return value.is_array(); }
bool is_array(const FlatSegments& value) { return value.kind == FlatSegments::Kind::array; }
bool is_null(const nlohmann::json& value) { return value.is_null(); }
bool is_null(const FlatScalar& value) { return value.kind == FlatKind::null; }
bool is_null(const FlatSegments& value) { return value.kind == FlatSegments::Kind::null; }
bool is_string(const nlohmann::json& value) { return value.is_string(); }
bool is_string(const FlatScalar& value) { return value.kind == FlatKind::string; }
std::string_view string_of(const nlohmann::json& value) { return value.get_ref<const std::string&>(); }
std::string_view string_of(const FlatScalar& value) { return value.text; }
bool is_boolean(const nlohmann::json& value) { return value.is_boolean(); }
bool is_boolean(const FlatScalar& value) { return value.kind == FlatKind::boolean; }
bool boolean_of(const nlohmann::json& value) { return value.get<bool>(); }
bool boolean_of(const FlatScalar& value) { return value.boolean; }
bool is_number(const nlohmann::json& value) { return value.is_number(); }
bool is_number(const FlatScalar& value) { return value.kind == FlatKind::number; }
double number_of(const nlohmann::json& value) { return value.get<double>(); }
double number_of(const FlatScalar& value) { return value.number; }
const nlohmann::json& elements(const nlohmann::json& array) { return array; }
std::span<const FlatSegment> elements(const FlatSegments& array) { return array.elements; }
bool is_empty_array(const nlohmann::json& array) { return array.empty(); }
bool is_empty_array(const FlatSegments& array) { return array.elements.empty(); }
std::size_t array_size(const nlohmann::json& array) { return array.size(); }
std::size_t array_size(const FlatSegments& array) { return array.elements.size(); }

// A JSON number, integer or not, as a double; nothing for other types and for values that
// are not finite (a number written too large to be finite reads as an infinity).
template <class Value>
std::optional<double> finite_number(const Value* value) {
  if (value == nullptr || !is_number(*value)) return std::nullopt;
  const double number = number_of(*value);
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

template <class Value>
std::string_view string_view_or_empty(const Value* value) {
  return value != nullptr && is_string(*value) ? std::string_view(string_of(*value)) : std::string_view();
}

template <class Value>
std::string string_or_empty(const Value* value) {
  return std::string(string_view_or_empty(value));
}

double seconds_or_zero(const nlohmann::json* value) {
  const auto number = finite_number(value);
  return number ? std::clamp(*number, 0.0, kMaxOptionSeconds) : 0.0;
}

ItemFailure failure(std::string_view path, const char* reason) { return ItemFailure{std::string(path), reason}; }

// Segments that are usable, sorted by start, with overlapping and touching ones joined.
template <class Value>
std::expected<std::vector<Segment>, ItemFailure> read_segments(const Value& value, std::string_view path) {
  if (!is_array(value) || is_empty_array(value)) return std::unexpected(failure(path, "invalid segments"));
  std::vector<Segment> segments;
  segments.reserve(array_size(value));
  for (const auto& element : elements(value)) {
    const auto start = finite_number(member(element, ItemField::start_s));
    const auto end = finite_number(member(element, ItemField::end_s));
    if (start && end && *start >= 0 && *end > *start) segments.push_back({*start, *end});
  }
  if (segments.empty()) return std::unexpected(failure(path, "invalid segments"));
  std::ranges::sort(segments, {}, &Segment::start);
  // Merged in place: the kept ones are a prefix.
  std::size_t kept = 0;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].start <= segments[kept].end) {
      segments[kept].end = std::max(segments[kept].end, segments[i].end);
    } else {
      segments[++kept] = segments[i];
    }
  }
  segments.resize(kept + 1);
  return segments;
}

// The members of what was auditioned. Each is optional; an unusable value is left out and told
// in item.warnings, never failing the sound.
template <class Value>
void read_audition(const Value& value, SendItem& item) {
  const auto present = [&](ItemField field) {
    const auto* found = member(value, field);
    return found != nullptr && !is_null(*found) ? found : nullptr;
  };
  const auto ignored = [&](ItemField field, const char* why) {
    item.warnings.push_back(fmt::format("{} {}", field_name(field), why));
  };

  if (const auto* notes = present(ItemField::notes)) {
    if (is_string(*notes) && string_of(*notes).find('\0') == std::string_view::npos) {
      item.notes = std::string(string_of(*notes));
    } else {
      ignored(ItemField::notes, "must be a string without a NUL character");
    }
  }
  for (const auto& [name, field] : {std::pair{ItemField::fade_in_s, &SendItem::fade_in_s}, std::pair{ItemField::fade_out_s, &SendItem::fade_out_s}}) {
    if (const auto* fade = present(name)) {
      const auto seconds = finite_number(fade);
      if (seconds && *seconds >= 0) {
        item.*field = *seconds;
      } else {
        ignored(name, "must be a finite number >= 0");
      }
    }
  }
  if (const auto* shape = present(ItemField::fade_shape)) {
    const auto number = finite_number(shape);
    if (number && *number >= 0 && *number <= 6 && *number == std::floor(*number)) {
      item.fade_shape = static_cast<int>(*number);
    } else {
      ignored(ItemField::fade_shape, "must be an integer from 0 to 6");
    }
  }
  if (const auto* gain = present(ItemField::gain_db)) {
    if (const auto db = finite_number(gain)) {
      item.gain_db = std::clamp(*db, kMinGainDb, kMaxGainDb);
    } else {
      ignored(ItemField::gain_db, "must be a finite number");
    }
  }
  if (const auto* pitch = present(ItemField::pitch_semitones)) {
    if (const auto semitones = finite_number(pitch)) {
      item.pitch_semitones = std::clamp(*semitones, -kMaxPitch, kMaxPitch);
    } else {
      ignored(ItemField::pitch_semitones, "must be a finite number");
    }
  }
  if (const auto* preserve = present(ItemField::preserve_pitch)) {
    if (is_boolean(*preserve)) {
      item.preserve_pitch = boolean_of(*preserve);
    } else {
      ignored(ItemField::preserve_pitch, "must be true or false");
    }
  }
  if (const auto* sync = present(ItemField::sync_s)) {
    const auto seconds = finite_number(sync);
    if (seconds && *seconds >= 0) {
      item.sync_s = *seconds;
    } else {
      ignored(ItemField::sync_s, "must be a finite number >= 0");
    }
  }
  if (const auto loudness = loudness_member(value)) {
    if (auto read = read_loudness(*loudness)) {
      item.loudness = *read;
    } else {
      item.warnings.push_back("loudness " + read.error());
    }
  }
}

// A member's value as a value tree: the tree's own, or one made of what the request reader
// scanned (a container read again from its text) in holder.
const nlohmann::json* as_tree(const nlohmann::json* value, nlohmann::json&) { return value; }
const nlohmann::json* as_tree(const FlatScalar* value, nlohmann::json& holder) {
  if (value == nullptr) return nullptr;
  switch (value->kind) {
    case FlatKind::absent:
      return nullptr;
    case FlatKind::null:
      holder = nullptr;
      break;
    case FlatKind::boolean:
      holder = value->boolean;
      break;
    case FlatKind::number:
      holder = value->number;
      break;
    case FlatKind::string:
      holder = std::string(value->text);
      break;
    case FlatKind::container:
      // The reader checked the text already; it reads the same as in a tree.
      holder = protocol::read_json(value->text).value_or(nlohmann::json());
      break;
  }
  return &holder;
}

// What the library knows of the sound; each part optional, an unusable one told in warnings.
template <class Value>
void read_library(const Value& value, SendItem& item) {
  nlohmann::json meta, color, markers;
  auto read = read_sound_meta(as_tree(member(value, ItemField::meta), meta),
                              as_tree(member(value, ItemField::color), color),
                              as_tree(member(value, ItemField::markers), markers), item.warnings);
  if (read) item.meta_box.make() = std::move(*read);
}

// Reads into item, which is as default-constructed; nothing, or why the sound fails.
template <class Value>
std::optional<ItemFailure> read_item_into(const Value& value, SendItem& item) {
  if (!is_object(value)) return failure({}, "unreadable item");
  const auto* path = member(value, ItemField::path);
  if (path == nullptr || !is_string(*path) || string_of(*path).empty()) {
    return failure({}, "no file path");
  }
  const std::string_view file = string_of(*path);
  // No file has such a path; the request that holds it is refused (ReadItems notes where).
  if (support::longer_than_a_windows_path(file)) return failure({}, kPathTooLong.data());
  if (file.find('\0') != std::string_view::npos) return failure(file, "invalid file path");

  // A rate that is no usable number falls back to the sound's own speed; only a number that
  // cannot be a speed fails the sound.
  if (const auto rate = finite_number(member(value, ItemField::rate))) {
    if (!(*rate >= kMinRate)) return failure(file, "invalid speed");
    item.rate = *rate;
  }

  if (const auto* segments = segments_member(value); segments != nullptr && !is_null(*segments)) {
    auto read = read_segments(*segments, file);
    if (!read) return std::move(read.error());
    item.segments = std::move(*read);
  }

  const std::string_view id = string_view_or_empty(member(value, ItemField::id));
  // The id goes into the project file as it is: a line break there would break the project.
  if (has_control_character(id)) return failure(file, "invalid id (control character)");
  item.set_texts(file, string_view_or_empty(member(value, ItemField::name)), id);
  // Any sign: placement clamps them to the file.
  item.start_s = finite_number(member(value, ItemField::start_s));
  item.end_s = finite_number(member(value, ItemField::end_s));
  read_audition(value, item);
  read_library(value, item);
  return std::nullopt;
}

template <class Value>
std::expected<SendItem, ItemFailure> read_item_of(const Value& value) {
  std::expected<SendItem, ItemFailure> read;
  if (auto why = read_item_into(value, *read)) return std::unexpected(std::move(*why));
  return read;
}

ReplaceDrop read_replace_drop(const nlohmann::json& value) {
  ReplaceDrop drop;
  drop.arm = string_or_empty(member(value, "arm"));
  if (const auto* files = member(value, "files"); files != nullptr && files->is_array()) {
    // A position per item, even where the element is unusable.
    for (const auto& file : *files) drop.files.push_back(string_or_empty(&file));
  }
  return drop;
}

// The characters with Unicode's White_Space property, UTF-8 encoded. Each begins with a byte
// that is never a continuation byte, so a match at either end is a whole character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

}  // namespace

std::string trim_white_space(std::string_view text) {
  for (bool found = true; found && !text.empty();) {
    found = false;
    for (const std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        found = true;
      }
    }
  }
  for (bool found = true; found && !text.empty();) {
    found = false;
    for (const std::string_view space : kWhiteSpace) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        found = true;
      }
    }
  }
  return std::string(text);
}

namespace {

// The length in bytes of the control character at the start of a UTF-8 text, or 0.
std::size_t control_at(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x20 || first == 0x7F) return 1;
  if (first == 0xC2 && text.size() > 1) {  // C1: C2 80 to C2 9F
    const auto second = static_cast<unsigned char>(text[1]);
    if (second >= 0x80 && second <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const std::size_t n = control_at(text); n > 0) {
      out.push_back(' ');
      text.remove_prefix(n);
    } else {
      out.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  for (; !text.empty(); text.remove_prefix(1)) {
    if (control_at(text) > 0) return true;
  }
  return false;
}

std::string take_name(const SendItem& item) { return take_name(item.name(), item.path()); }

std::string take_name(std::string_view name, std::string_view path) {
  std::string printable = without_control_characters(name);
  if (!trim_white_space(printable).empty()) return printable;
  return without_control_characters(support::file_name_of(path));
}

void SendItem::set_texts(std::string_view path, std::string_view name, std::string_view id) {
  const std::size_t size = path.size() + 1 + name.size() + 1 + id.size();
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("sound texts too long");
  std::string texts;
  texts.reserve(size);
  texts.append(path).push_back('\0');
  texts.append(name).push_back('\0');
  texts.append(id);
  texts_ = std::move(texts);
  name_at_ = static_cast<std::uint32_t>(path.size() + 1);
  id_at_ = static_cast<std::uint32_t>(name_at_ + name.size() + 1);
}

std::expected<SendItem, ItemFailure> read_item(const nlohmann::json& value) { return read_item_of(tree_item(value)); }

std::expected<SendItem, ItemFailure> read_item(const FlatItem& value) { return read_item_of(value); }

double volume_of_db(double gain_db) { return std::pow(10.0, gain_db / 20); }

std::expected<PlaceMode, std::string> read_mode(const nlohmann::json* options) {
  if (options == nullptr || !options->is_object()) return PlaceMode::NewItems;
  const auto* mode = member(*options, "mode");
  if (mode == nullptr || mode->is_null()) return PlaceMode::NewItems;
  if (mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "new_items") return PlaceMode::NewItems;
    if (text == "new_take") return PlaceMode::NewTake;
    if (text == "replace_source") return PlaceMode::ReplaceSource;
    return std::unexpected("unknown mode \"" + text + "\"");
  }
  return std::unexpected("unknown mode " + mode->dump());
}

SendOptions read_options(const nlohmann::json* value, std::vector<std::string>* warnings) {
  SendOptions options;
  if (value == nullptr || !value->is_object()) return options;

  if (const auto* stack = member(*value, "stack"); stack != nullptr && stack->is_string()) {
    options.stack_vertical = stack->get_ref<const std::string&>() == "vertical";
  }
  if (const auto* advance = member(*value, "advance_cursor"); advance != nullptr && advance->is_boolean()) {
    options.advance_cursor = advance->get<bool>();
  }
  options.gap_s = seconds_or_zero(member(*value, "gap_s"));
  options.copy_dir = trim_white_space(string_or_empty(member(*value, "copy_dir")));
  if (const auto* layout = member(*value, "segments_layout"); layout != nullptr && layout->is_string()) {
    const auto& text = layout->get_ref<const std::string&>();
    if (text == "close") options.segments_layout = SegmentsLayout::Close;
    if (text == "interval") options.segments_layout = SegmentsLayout::Interval;
  }
  options.segments_gap_s = seconds_or_zero(member(*value, "segments_gap_s"));
  if (const auto interval = finite_number(member(*value, "segments_interval_s")); interval && *interval > 0) {
    options.segments_interval_s = std::min(*interval, kMaxOptionSeconds);
  }
  if (const auto* dirs = member(*value, "forbidden_dirs"); dirs != nullptr && dirs->is_array()) {
    for (const auto& dir : *dirs) {
      if (!dir.is_string()) continue;
      if (auto trimmed = trim_white_space(dir.get_ref<const std::string&>()); !trimmed.empty()) {
        options.forbidden_dirs.push_back(std::move(trimmed));
      }
    }
  }
  // Any value but null counts as present: a send that meant to replace a drop must not place
  // its sounds a second time beside REAPER's.
  if (const auto* drop = member(*value, "replace_drop"); drop != nullptr && !drop->is_null()) {
    options.replace_drop = read_replace_drop(*drop);
  }
  if (const auto* use = member(*value, "time_selection"); use != nullptr && use->is_string()) {
    const auto& text = use->get_ref<const std::string&>();
    if (text == "start") {
      options.time_selection = TimeSelectionUse::Start;
    } else if (text == "fit") {
      options.time_selection = TimeSelectionUse::Fit;
    } else if (text == "loop") {
      options.time_selection = TimeSelectionUse::Loop;
    } else if (warnings != nullptr) {
      warnings->push_back(fmt::format("unknown time_selection \"{}\"; ignored", text));
    }
  }
  if (const auto* avoid = member(*value, "avoid_overlap"); avoid != nullptr && avoid->is_boolean()) {
    options.avoid_overlap = avoid->get<bool>();
  }
  if (auto mode = read_mode(value)) options.mode = *mode;
  options.library = read_library_options(*value, warnings);
  return options;
}

std::string too_long_member(std::string_view member) {
  return fmt::format("{} is too long for a Windows path (more than 32,767 UTF-16 units)", member);
}

std::optional<std::size_t> first_long_path(const nlohmann::json& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* path = member(items[i], ItemField::path);
    if (path != nullptr && path->is_string() && support::longer_than_a_windows_path(string_of(*path))) return i;
  }
  return std::nullopt;
}

std::string too_many_pieces_message(std::size_t pieces) {
  return fmt::format("too many pieces ({}); at most 10,000 in one send", pieces);
}

std::optional<std::string> refused_folders(const SendOptions& options) {
  const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(options.copy_dir)) return std::string(kCopyDirNul);
  if (std::ranges::any_of(options.forbidden_dirs, has_nul)) return std::string(kForbiddenDirsNul);
  // Windows cannot take such a path, and every text naming it would carry it.
  if (support::longer_than_a_windows_path(options.copy_dir)) return too_long_member("options.copy_dir");
  for (std::size_t i = 0; i < options.forbidden_dirs.size(); ++i) {
    if (support::longer_than_a_windows_path(options.forbidden_dirs[i])) {
      return too_long_member(fmt::format("options.forbidden_dirs[{}]", i));
    }
  }
  if (options.replace_drop) {
    const std::vector<std::string>& files = options.replace_drop->files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (support::longer_than_a_windows_path(files[i])) {
        return too_long_member(fmt::format("options.replace_drop.files[{}]", i));
      }
    }
  }
  return std::nullopt;
}

namespace {

std::size_t pieces_of(const SendItem& item) { return item.segments ? item.segments->size() : 1; }

}  // namespace

void ReadItems::fail(std::size_t at, ItemFailure&& why) {
  if (why.reason == kPathTooLong && !long_path_at) long_path_at = at;
  pieces += 1;
  if (too_many_pieces()) return forget();
  failed_at.push_back(at);
  failed.push_back(std::move(why));
}

void ReadItems::count(std::size_t more) {
  pieces += more;
  if (too_many_pieces()) forget();
}

void ReadItems::forget() {
  // Refused: nothing read is needed any more, and the rest is only counted.
  items = {};
  failed = {};
  failed_at = {};
}

void ReadItems::read(const FlatItem& value) {
  const std::size_t at = elements++;
  if (too_many_pieces()) {
    SendItem counted;
    if (auto why = read_item_into(value, counted)) return fail(at, std::move(*why));
    return count(pieces_of(counted));
  }
  // Read where the sound stays: a SendItem is large, and moving each one costs the reader.
  SendItem& item = items.emplace_back();
  if (auto why = read_item_into(value, item)) {
    items.pop_back();
    return fail(at, std::move(*why));
  }
  count(pieces_of(item));
}

void ReadItems::add(ReadItem&& item) {
  const std::size_t at = elements++;
  if (!item) return fail(at, std::move(item.error()));
  const std::size_t more = pieces_of(*item);
  if (!too_many_pieces()) items.push_back(std::move(*item));
  count(more);
}

std::expected<SendRequest, std::string> read_send_payload(const nlohmann::json& payload, ReadItems* read) {
  const auto* items = member(payload, "items");
  if (items == nullptr || !items->is_array()) return std::unexpected(std::string(kItemsNotArray));
  ReadItems here;
  if (read == nullptr) {
    for (const auto& element : *items) here.add(read_item(element));
    read = &here;
  }
  const auto* options = member(payload, "options");
  std::vector<std::string> option_warnings;
  SendOptions settings = read_options(options, &option_warnings);
  if (auto refused = refused_folders(settings)) return std::unexpected(std::move(*refused));
  if (read->long_path_at) return std::unexpected(too_long_member(fmt::format("items[{}].path", *read->long_path_at)));
  if (auto mode = read_mode(options); !mode) return std::unexpected(std::move(mode.error()));
  const std::string family =
      read->items.empty() ? std::string() : default_family(read->items.front().id(), read->items.front().path());
  auto spot = read_spot(options, family, option_warnings);
  if (!spot) return std::unexpected(std::move(spot.error()));
  if (*spot && settings.mode != PlaceMode::NewItems) {
    return std::unexpected("options.at spots new items; it cannot be used with a mode");
  }
  settings.spot = std::move(*spot);
  settings.loudness = read_options_loudness(options, option_warnings);
  if (read->too_many_pieces()) return std::unexpected(too_many_pieces_message(read->pieces));

  SendRequest request;
  request.items = std::move(read->items);
  request.positions.reserve(request.items.size());
  request.failed = std::move(read->failed);
  // Each sound's warnings, named by its position in payload.items.
  std::size_t failed_before = 0;
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    while (failed_before < read->failed_at.size() && read->failed_at[failed_before] == i + failed_before) {
      ++failed_before;
    }
    const SendItem& item = request.items[i];
    request.positions.push_back(static_cast<std::uint32_t>(i + failed_before));
    for (const std::string& warning : item.warnings) {
      if (request.warnings.size() >= protocol::kMaxWarnings) {
        ++request.warnings_left_out;  // only counted: the answer lists no more
        continue;
      }
      request.warnings.push_back(request.warning_about(i, warning + "; ignored"));
    }
  }
  *read = {};
  request.ticket = string_or_empty(member(payload, "ticket"));
  request.options = std::move(settings);
  for (std::string& warning : option_warnings) {
    if (request.warnings.size() >= protocol::kMaxWarnings) {
      ++request.warnings_left_out;
    } else {
      request.warnings.push_back(std::move(warning));
    }
  }
  return request;
}

std::string SendRequest::warning_about(std::size_t item, std::string_view what) const {
  return fmt::format("items[{}] ({}): {}", position_of(item), support::file_name_of(items[item].path()), what);
}

std::string send_answer(const SendResult& result) {
  auto failed = nlohmann::json::array();
  for (const ItemFailure& f : result.failed) failed.push_back({{"path", f.path}, {"reason", f.reason}});
  auto warnings = nlohmann::json::array();
  for (std::string& warning : protocol::answered_warnings(result.warnings, result.warnings_left_out)) {
    warnings.push_back(std::move(warning));
  }
  nlohmann::json answer = {
      {"failed", std::move(failed)}, {"ok", true}, {"placed", result.placed}, {"warnings", std::move(warnings)}};
  if (result.replaced) answer["replaced"] = *result.replaced;
  return protocol::write_answer(answer);
}

}  // namespace tavrel::place
