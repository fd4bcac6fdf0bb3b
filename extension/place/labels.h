#pragma once
// What the library's fields make of a piece's take name, its item's notes, its colour and the
// name of a track a send made. Pure: the same rules at placement and at "refresh".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/send_model.h"
#include "protocol/sound_meta.h"

namespace tavrel::place {

struct LabelInputs {
  const MetaFields* meta = nullptr;    // nullptr: the sound sent none
  std::string_view name;               // the sound's "name" as sent
  std::string_view file;               // its file (a path or a file name)
  const std::string* notes = nullptr;  // its "notes", when it sent them
  std::size_t n = 1;                   // the piece's number, from 1
};

LabelInputs label_inputs(const SendItem& sound, std::size_t n);

// Control characters become spaces; a name that comes out blank is the take name a sound gets
// without a template (its "name", else its file name).
std::string templated_take_name(std::string_view text, const LabelInputs& inputs);

// Line breaks kept; notes that come out blank are the sound's "notes" (nothing without them).
std::optional<std::string> templated_notes(std::string_view text, const LabelInputs& inputs);

// Control characters become spaces; nothing when it comes out blank (the track keeps REAPER's).
std::optional<std::string> templated_track_name(std::string_view text, const LabelInputs& inputs);

// The name of a sound's region. region_template (with $n the region's number in its request,
// region_n) gives it, control characters as spaces; without one, or where it comes out blank,
// it is the take name the sound's first piece got (take_template over first_piece, as
// templated_take_name makes it, or the take name without a template).
std::string region_name(const std::optional<std::string>& region_template, std::size_t region_n,
                        const std::optional<std::string>& take_template, const LabelInputs& first_piece);

// The palette's colour of a field (color_by); nothing when the sound has no such field or it is
// empty.
std::optional<Rgb> color_of_field(std::string_view key, const MetaFields* meta);

// A sound's colour: its own "color", else that of options' color_by.
std::optional<Rgb> sound_color(const SendItem& sound, const LibraryOptions& options);

// REAPER's custom colour: ColorToNative(r, g, b) with the flag that makes REAPER use it.
inline constexpr int kCustomColorFlag = 0x1000000;

}  // namespace tavrel::place
