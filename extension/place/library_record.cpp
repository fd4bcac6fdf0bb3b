#include "place/library_record.h"

#include <fmt/format.h>

#include <charconv>

#include "protocol/json_reader.h"
#include "support/log_format.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

using nlohmann::json;

constexpr int kVersion = 1;
constexpr const char* kKnown[] = {"file", "id",   "meta", "n", "name", "notes", "region", "take", "templates", "v",
                                  "wrote"};

json fingerprint_json(const Fingerprint& f) {
  return {{"bytes", f.bytes}, {"fnv1a64", fmt::format("{:016x}", f.fnv)}};
}

std::optional<Fingerprint> read_fingerprint(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto bytes = value.find("bytes");
  const auto fnv = value.find("fnv1a64");
  if (bytes == value.end() || !bytes->is_number_unsigned() || fnv == value.end() || !fnv->is_string()) {
    return std::nullopt;
  }
  const std::string& hex = fnv->get_ref<const std::string&>();
  Fingerprint f{0, bytes->get<std::size_t>()};
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), f.fnv, 16);
  if (error != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return f;
}

std::optional<std::string> string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json record_json(const LibraryRecord& r, bool with_meta) {
  json out = r.others.is_object() ? r.others : json::object();
  out["v"] = kVersion;
  out["id"] = r.id;
  out["name"] = r.name;
  out["file"] = r.file;
  out["n"] = r.n;
  out["take"] = r.take;
  if (r.meta && with_meta) out["meta"] = *r.meta;
  if (r.notes) out["notes"] = *r.notes;
  json templates = json::object();
  if (r.name_template) templates["name"] = *r.name_template;
  if (r.notes_template) templates["notes"] = *r.notes_template;
  if (r.color_by) templates["color_by"] = *r.color_by;
  out["templates"] = std::move(templates);
  json wrote = json::object();
  if (r.wrote_name) wrote["name"] = fingerprint_json(*r.wrote_name);
  if (r.wrote_notes) wrote["notes"] = fingerprint_json(*r.wrote_notes);
  if (r.wrote_color) wrote["color"] = *r.wrote_color;
  out["wrote"] = std::move(wrote);
  if (r.region) {
    const RegionLabel& g = *r.region;
    json region = {{"guid", g.guid}, {"n", g.n}};
    if (g.name_template) region["template"] = *g.name_template;
    json region_wrote = json::object();
    if (g.wrote_name) region_wrote["name"] = fingerprint_json(*g.wrote_name);
    if (g.wrote_color) region_wrote["color"] = *g.wrote_color;
    region["wrote"] = std::move(region_wrote);
    out["region"] = std::move(region);
  }
  return out;
}

std::optional<RegionLabel> read_region(const json& value) {
  if (!value.is_object()) return std::nullopt;
  RegionLabel g;
  g.guid = string_member(value, "guid").value_or("");
  if (g.guid.empty()) return std::nullopt;
  if (const auto n = value.find("n"); n != value.end() && n->is_number_unsigned()) g.n = n->get<std::size_t>();
  g.name_template = string_member(value, "template");
  if (const auto wrote = value.find("wrote"); wrote != value.end() && wrote->is_object()) {
    if (const auto name = wrote->find("name"); name != wrote->end()) g.wrote_name = read_fingerprint(*name);
    if (const auto color = wrote->find("color"); color != wrote->end() && color->is_number_integer()) {
      g.wrote_color = color->get<int>();
    }
  }
  return g;
}

// ' and ` occur only inside JSON strings, where their \u escapes mean the same.
std::string without_quote_marks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\'') {
      out += "\\u0027";
    } else if (c == '`') {
      out += "\\u0060";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> bounded_text(const json& value) {
  std::string text = without_quote_marks(value.dump(-1, ' ', false, json::error_handler_t::replace));
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  return text;
}

}  // namespace

Fingerprint fingerprint_of(std::string_view text) { return {support::fnv1a64(text), text.size()}; }

bool wants_record(const SendItem& sound, const LibraryOptions& options) {
  const SoundMeta* meta = sound.meta();
  const bool own_color = meta != nullptr && meta->color;
  return (meta != nullptr && meta->fields) || options.name_template || options.notes_template ||
         (options.color_by && !own_color) || options.regions;
}

LibraryRecord record_for(const SendItem& sound, const LibraryOptions& options, std::size_t n, std::string take_guid) {
  LibraryRecord r;
  const SoundMeta* meta = sound.meta();
  r.id = std::string(sound.id());
  if (meta != nullptr) r.meta = meta->fields;
  r.name = std::string(sound.name());
  r.file = support::file_name_of(sound.path());
  r.n = n;
  r.take = std::move(take_guid);
  r.name_template = options.name_template;
  r.notes_template = options.notes_template;
  // Only the notes template falls back to the sound's notes.
  if (options.notes_template && sound.notes) r.notes = sound.notes;
  if (!(meta != nullptr && meta->color)) r.color_by = options.color_by;
  return r;
}

RecordText record_text(const LibraryRecord& record) {
  if (auto text = bounded_text(record_json(record, true))) return {std::move(text), false};
  return {bounded_text(record_json(record, false)), record.meta.has_value()};
}

std::optional<LibraryRecord> read_record(std::string_view text) {
  auto parsed = protocol::read_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  const auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_integer() || v->get<std::int64_t>() != kVersion) return std::nullopt;
  LibraryRecord r;
  if (const auto meta = doc.find("meta"); meta != doc.end() && meta->is_object()) {
    r.meta = read_meta_fields(*meta, nullptr);
  }
  r.id = string_member(doc, "id").value_or("");
  r.name = string_member(doc, "name").value_or("");
  r.file = string_member(doc, "file").value_or("");
  r.notes = string_member(doc, "notes");
  if (const auto n = doc.find("n"); n != doc.end() && n->is_number_unsigned()) r.n = n->get<std::size_t>();
  r.take = string_member(doc, "take").value_or("");
  if (const auto templates = doc.find("templates"); templates != doc.end() && templates->is_object()) {
    r.name_template = string_member(*templates, "name");
    r.notes_template = string_member(*templates, "notes");
    r.color_by = string_member(*templates, "color_by");
  }
  if (const auto wrote = doc.find("wrote"); wrote != doc.end() && wrote->is_object()) {
    if (const auto name = wrote->find("name"); name != wrote->end()) r.wrote_name = read_fingerprint(*name);
    if (const auto notes = wrote->find("notes"); notes != wrote->end()) r.wrote_notes = read_fingerprint(*notes);
    if (const auto color = wrote->find("color"); color != wrote->end() && color->is_number_integer()) {
      r.wrote_color = color->get<int>();
    }
  }
  if (const auto region = doc.find("region"); region != doc.end()) {
    r.region = read_region(*region);
    if (!r.region) r.others["region"] = *region;  // not this build's form: kept as it is
  }
  for (const auto& [key, value] : doc.items()) {
    if (std::ranges::find(kKnown, key) == std::end(kKnown)) r.others[key] = value;
  }
  return r;
}

// A label is the bridge's while it is what the bridge wrote, or, where it wrote nothing, while
// it is still empty.
bool still_written(const std::optional<Fingerprint>& wrote, std::string_view now) {
  return wrote ? fingerprint_of(now) == *wrote : now.empty();
}

bool still_written(const std::optional<int>& wrote, int now) { return wrote ? now == *wrote : now == 0; }

RefreshedLabels refresh_labels(LibraryRecord& record, const MetaFields& meta, const CurrentLabels& now,
                               const std::function<int(Rgb)>& native) {
  record.meta = meta;
  const LabelInputs inputs = record.inputs();
  RefreshedLabels out;
  if (record.name_template) {
    if (now.take_name && still_written(record.wrote_name, *now.take_name)) {
      ++out.refreshed;
      std::string name = templated_take_name(*record.name_template, inputs);
      if (name != *now.take_name) out.take_name = std::move(name);
    } else {
      ++out.kept;
    }
  }
  if (record.notes_template) {
    if (still_written(record.wrote_notes, now.notes)) {
      ++out.refreshed;
      // Notes that no longer come from the library go: nothing was there before the bridge's.
      std::string notes = templated_notes(*record.notes_template, inputs).value_or("");
      if (notes != now.notes) out.notes = std::move(notes);
    } else {
      ++out.kept;
    }
  }
  if (record.color_by) {
    if (still_written(record.wrote_color, now.color)) {
      ++out.refreshed;
      const auto rgb = color_of_field(*record.color_by, &meta);
      const int color = rgb ? native(*rgb) | kCustomColorFlag : 0;
      if (color != now.color) out.color = color;
    } else {
      ++out.kept;
    }
  }
  return out;
}

RefreshedRegion refresh_region(const LibraryRecord& record, const RegionNow& now, const std::function<int(Rgb)>& native) {
  RefreshedRegion out;
  if (!record.region) return out;
  const RegionLabel& region = *record.region;
  // Only a name that comes from a template follows the library's fields.
  if (region.name_template || record.name_template) {
    if (still_written(region.wrote_name, now.name)) {
      ++out.refreshed;
      std::string name = region_name(region.name_template, region.n, record.name_template, record.inputs());
      if (name != now.name) out.name = std::move(name);
    } else {
      ++out.kept;
    }
  }
  if (record.color_by) {
    if (still_written(region.wrote_color, now.color)) {
      ++out.refreshed;
      const auto rgb = color_of_field(*record.color_by, record.meta ? &*record.meta : nullptr);
      // REAPER gives no way back to a region's default colour that older versions share.
      if (rgb && (native(*rgb) | kCustomColorFlag) != now.color) out.color = native(*rgb) | kCustomColorFlag;
    } else {
      ++out.kept;
    }
  }
  return out;
}

}  // namespace tavrel::place
