#include "protocol/sound_meta.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace tavrel::place {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A field's value as text; nothing for a value that is not one.
std::optional<std::string> field_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float() && std::isfinite(value.get<double>())) return fmt::format("{}", value.get<double>());
  return std::nullopt;
}

std::vector<CuePoint> read_markers(const nlohmann::json& value, std::vector<std::string>& warnings) {
  std::vector<CuePoint> markers;
  if (!value.is_array()) {
    warnings.emplace_back(R"(markers must be an array of objects with "at_s" and "name")");
    return markers;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const nlohmann::json& element = value[i];
    const nlohmann::json* at = element.is_object() ? member(element, "at_s") : nullptr;
    const nlohmann::json* name = element.is_object() ? member(element, "name") : nullptr;
    const bool at_ok = at != nullptr && at->is_number() && std::isfinite(at->get<double>()) && at->get<double>() >= 0;
    const bool name_ok = name == nullptr || name->is_null() || name->is_string();
    if (!at_ok || !name_ok) {
      warnings.push_back(fmt::format(R"(markers[{}] must be an object with a finite "at_s" >= 0 and a string "name")", i));
      continue;
    }
    if (markers.size() == kMaxMarkers) {
      warnings.push_back(fmt::format("markers after the first {}", kMaxMarkers));
      break;
    }
    markers.push_back({at->get<double>(), name != nullptr && name->is_string() ? name->get<std::string>() : ""});
  }
  return markers;
}

// A template option: a non-empty string without a NUL character. path: where the warning says
// it is ("options." and the name when empty).
std::optional<std::string> read_template(const nlohmann::json& options, const char* name,
                                         std::vector<std::string>* warnings, std::string_view path = {}) {
  const nlohmann::json* value = member(options, name);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (has_nul(text)) {
    if (warnings != nullptr) {
      warnings->push_back(path.empty() ? fmt::format("options.{} must not contain a NUL character; ignored", name)
                                       : fmt::format("{} must not contain a NUL character; ignored", path));
    }
    return std::nullopt;
  }
  return text;
}

std::optional<RegionOptions> read_regions(const nlohmann::json* value, std::vector<std::string>* warnings) {
  if (value == nullptr || value->is_null() || (value->is_boolean() && !value->get<bool>())) return std::nullopt;
  RegionOptions out;
  if (value->is_boolean()) return out;
  if (!value->is_object()) {
    if (warnings != nullptr) warnings->emplace_back("options.regions must be an object; ignored");
    return std::nullopt;
  }
  out.name_template = read_template(*value, "name_template", warnings, "options.regions.name_template");
  if (const auto* matrix = member(*value, "render_matrix"); matrix != nullptr && !matrix->is_null()) {
    if (matrix->is_boolean()) {
      out.render_matrix = matrix->get<bool>();
    } else if (warnings != nullptr) {
      warnings->emplace_back("options.regions.render_matrix must be true or false; ignored");
    }
  }
  return out;
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channels[3] = {};
  for (int c = 0; c < 3; ++c) {
    const int high = hex_digit(text[1 + 2 * c]);
    const int low = hex_digit(text[2 + 2 * c]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[c] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

MetaFields read_meta_fields(const nlohmann::json& object, std::vector<std::string>* warnings) {
  MetaFields fields;
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) continue;
    auto text = field_text(value);
    if (!text) {
      if (warnings != nullptr) warnings->push_back(fmt::format("meta.{} must be a string, a number or a boolean", key));
    } else if (has_nul(*text)) {
      if (warnings != nullptr) warnings->push_back(fmt::format("meta.{} must not contain a NUL character", key));
    } else {
      fields.emplace(key, std::move(*text));
    }
  }
  return fields;
}

std::optional<SoundMeta> read_sound_meta(const nlohmann::json* meta, const nlohmann::json* color,
                                         const nlohmann::json* markers, std::vector<std::string>& warnings) {
  const auto present = [](const nlohmann::json* value) { return value != nullptr && !value->is_null(); };
  if (!present(meta) && !present(color) && !present(markers)) return std::nullopt;
  SoundMeta out;
  if (present(meta)) {
    if (meta->is_object()) {
      out.fields = read_meta_fields(*meta, &warnings);
    } else {
      warnings.emplace_back("meta must be an object");
    }
  }
  if (present(color)) {
    out.color = color->is_string() ? parse_hex_color(color->get_ref<const std::string&>()) : std::nullopt;
    if (!out.color) warnings.emplace_back(R"(color must be a string "#RRGGBB")");
  }
  if (present(markers)) out.markers = read_markers(*markers, warnings);
  return out;
}

LibraryOptions read_library_options(const nlohmann::json& options, std::vector<std::string>* warnings) {
  LibraryOptions out;
  out.name_template = read_template(options, "name_template", warnings);
  out.notes_template = read_template(options, "notes_template", warnings);
  out.track_name_template = read_template(options, "track_name_template", warnings);
  if (const auto* by = member(options, "color_by"); by != nullptr && by->is_string()) {
    const auto& text = by->get_ref<const std::string&>();
    if (text == "category" || text == "catid" || text == "library") {
      out.color_by = text;
    } else if (warnings != nullptr) {
      warnings->push_back(fmt::format("unknown color_by \"{}\"; ignored", text));
    }
  }
  if (const auto* position = member(options, "position"); position != nullptr && position->is_string()) {
    const auto& text = position->get_ref<const std::string&>();
    if (text == "bwf") {
      out.at_time_reference = true;
    } else if (warnings != nullptr) {
      warnings->push_back(fmt::format("unknown position \"{}\"; ignored", text));
    }
  }
  out.regions = read_regions(member(options, "regions"), warnings);
  return out;
}

}  // namespace tavrel::place
