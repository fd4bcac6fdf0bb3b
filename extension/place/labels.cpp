#include "place/labels.h"

#include "place/palette.h"
#include "place/templates.h"
#include "support/win_path.h"

namespace tavrel::place {
namespace {

std::string expanded(std::string_view text, const LabelInputs& inputs) {
  const std::string name = take_name(inputs.name, inputs.file);
  const std::string file = support::file_name_of(inputs.file);
  return expand_template(text, {inputs.meta, name, file, inputs.n});
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

LabelInputs label_inputs(const SendItem& sound, std::size_t n) {
  const SoundMeta* meta = sound.meta();
  return {meta != nullptr && meta->fields ? &*meta->fields : nullptr, sound.name(), sound.path(),
          sound.notes ? &*sound.notes : nullptr, n};
}

std::string templated_take_name(std::string_view text, const LabelInputs& inputs) {
  std::string name = without_control_characters(expanded(text, inputs));
  return blank(name) ? take_name(inputs.name, inputs.file) : name;
}

std::optional<std::string> templated_notes(std::string_view text, const LabelInputs& inputs) {
  std::string notes = expanded(text, inputs);
  if (!blank(notes)) return notes;
  if (inputs.notes != nullptr) return *inputs.notes;
  return std::nullopt;
}

std::optional<std::string> templated_track_name(std::string_view text, const LabelInputs& inputs) {
  std::string name = without_control_characters(expanded(text, inputs));
  if (blank(name)) return std::nullopt;
  return name;
}

std::string region_name(const std::optional<std::string>& region_template, std::size_t region_n,
                        const std::optional<std::string>& take_template, const LabelInputs& first_piece) {
  if (region_template) {
    LabelInputs inputs = first_piece;
    inputs.n = region_n;
    std::string name = without_control_characters(expanded(*region_template, inputs));
    if (!blank(name)) return name;
  }
  if (take_template) return templated_take_name(*take_template, first_piece);
  return take_name(first_piece.name, first_piece.file);
}

std::optional<Rgb> color_of_field(std::string_view key, const MetaFields* meta) {
  if (meta == nullptr) return std::nullopt;
  const auto it = meta->find(key);
  if (it == meta->end() || it->second.empty()) return std::nullopt;
  return palette_color(it->second);
}

std::optional<Rgb> sound_color(const SendItem& sound, const LibraryOptions& options) {
  const SoundMeta* meta = sound.meta();
  if (meta != nullptr && meta->color) return meta->color;
  if (!options.color_by) return std::nullopt;
  return color_of_field(*options.color_by, meta != nullptr && meta->fields ? &*meta->fields : nullptr);
}

}  // namespace tavrel::place
