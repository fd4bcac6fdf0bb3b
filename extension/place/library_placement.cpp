#include "place/library_placement.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/host_api.h"
#include "api/host_text.h"
#include "place/labels.h"
#include "place/library_record.h"
#include "place/time_reference.h"

namespace tavrel::place {
namespace {

bool uses_library(const SendRequest& request) {
  const LibraryOptions& o = request.options.library;
  if (o.name_template || o.notes_template || o.track_name_template || o.color_by) return true;
  return std::ranges::any_of(request.items, [](const SendItem& item) { return item.meta() != nullptr; });
}

// Room to read back a text the bridge wrote: REAPER may turn each line feed of notes into CR LF.
std::size_t room_for(std::string_view written) { return 2 * written.size() + 2; }

}  // namespace

LibraryLabels::LibraryLabels(const SendRequest& request, SendResult& result, RegionUnits units)
    : request_(request), result_(result), active_(uses_library(request)), units_(units), regions_(request, result) {
  if (active() && placed_.empty()) size_for_sounds();
}

void LibraryLabels::swapping(MediaItem* item) {
  if (regions_.swapping(item) && placed_.empty()) size_for_sounds();
}

void LibraryLabels::size_for_sounds() {
  const SendRequest& request = request_;
  placed_.assign(request.items.size(), 0);
  warned_.assign(request.items.size(), false);
  markers_placed_.resize(request.items.size());
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    if (const SoundMeta* meta = request.items[i].meta()) markers_placed_[i].assign(meta->markers.size(), false);
  }
}

std::size_t LibraryLabels::index_of(const SendItem& sound) const {
  return static_cast<std::size_t>(&sound - request_.items.data());
}

void LibraryLabels::warn(std::size_t sound, std::string_view what) {
  if (warned_[sound]) return;
  warned_[sound] = true;
  result_.warnings.push_back(request_.warning_about(sound, what));
}

void LibraryLabels::warn_missing(const char* what, const char* function) {
  if (std::ranges::find(missing_told_, function) != missing_told_.end()) return;
  missing_told_.emplace_back(function);
  result_.warnings.push_back(fmt::format("{}: this REAPER has no {}; left out", what, function));
}

// REAPER's ColorToNative is Windows' RGB() there; an older REAPER without it gets the same.
int native_color(Rgb color) {
  if (const auto to_native = api::optional_host().ColorToNative) return to_native(color.r, color.g, color.b);
  return color.r | (color.g << 8) | (color.b << 16);
}

void LibraryLabels::label_piece(MediaItem* item, MediaItem_Take* take, const SendItem& sound, std::size_t n,
                                double source_start, double source_end) {
  const api::HostApi& host = api::host();
  const LibraryOptions& options = request_.options.library;
  const std::size_t s = index_of(sound);
  ++placed_[s];
  const LabelInputs inputs = label_inputs(sound, n);

  std::optional<std::string> name, notes;
  if (options.name_template) {
    name = templated_take_name(*options.name_template, inputs);
    api::set_take_string(take, "P_NAME", *name);
  }
  if (options.notes_template) {
    notes = templated_notes(*options.notes_template, inputs);
    if (notes) set_item_notes(item, *notes);
  }
  const std::optional<Rgb> color = sound_color(sound, options);
  if (color) host.SetMediaItemInfo_Value(item, "I_CUSTOMCOLOR", native_color(*color) | kCustomColorFlag);

  const SoundMeta* meta = sound.meta();
  if (meta != nullptr && !meta->markers.empty()) {
    if (const auto set_marker = api::optional_host().SetTakeMarker) {
      for (std::size_t k = 0; k < meta->markers.size(); ++k) {
        double at = meta->markers[k].at_s;
        if (!(at >= source_start && at < source_end)) continue;
        // A take marker's name goes into the project file's line, as a take name does.
        const std::string marker_name = without_control_characters(meta->markers[k].name);
        set_marker(take, -1, marker_name.c_str(), &at, nullptr);
        markers_placed_[s][k] = true;
      }
    } else {
      warn_missing("markers", "SetTakeMarker");
    }
  }

  std::optional<LibraryRecord> record;
  // The piece that named a region keeps its label whatever this request asks.
  if (wants_record(sound, options) || regions_.names_region(item)) {
    record = record_for(sound, options, n, api::take_string(take, "GUID"));
    // What REAPER holds now is what a later refresh compares with.
    if (name) record->wrote_name = fingerprint_of(api::take_string(take, "P_NAME", room_for(*name)));
    if (notes) record->wrote_notes = fingerprint_of(api::item_string(item, "P_NOTES", room_for(*notes)));
    if (color && record->color_by) {
      record->wrote_color = api::saturating_int(host.GetMediaItemInfo_Value(item, "I_CUSTOMCOLOR"));
    }
  }
  if (regions_.active()) {
    // Its record waits for the region's label.
    const std::size_t unit = units_ == RegionUnits::PerSound ? s : units_placed_++;
    regions_.placed(item, sound, n, unit, std::move(record));
  } else if (record) {
    write_record(item, s, *record);
  }
}

void LibraryLabels::write_record(MediaItem* item, std::size_t sound, LibraryRecord& record) {
  const RecordText text = record_text(record);
  if (!text.text) {
    warn(sound, "its templates are larger than an item can keep; \"refresh\" will leave its labels");
  } else {
    if (text.meta_dropped) warn(sound, "meta is larger than an item can keep; not kept on the item");
    api::set_item_string(item, kRecordKey, *text.text);
  }
}

void LibraryLabels::label_placement(MediaItem* item, MediaItem_Take* take, const PreparedSound& sound,
                                    const Placement& p, std::size_t n) {
  const double end = p.loop ? sound.end() : std::min(sound.end(), p.source_offset + p.length * sound.item().rate);
  label_piece(item, take, sound.item(), n, p.source_offset, end);
}

void LibraryLabels::label_track(MediaTrack* track, const SendItem& sound, std::size_t n) {
  const api::HostApiOptional& optional = api::optional_host();
  const LibraryOptions& options = request_.options.library;
  if (options.track_name_template) {
    if (auto name = templated_track_name(*options.track_name_template, label_inputs(sound, n))) {
      if (optional.GetSetMediaTrackInfo_String != nullptr) {
        std::vector<char> buffer(name->begin(), name->end());
        buffer.resize(std::max<std::size_t>(buffer.size() + 1, 65536), '\0');
        optional.GetSetMediaTrackInfo_String(track, "P_NAME", buffer.data(), true);
      } else {
        warn_missing("track_name_template", "GetSetMediaTrackInfo_String");
      }
    }
  }
  if (const auto color = sound_color(sound, options)) {
    if (optional.SetMediaTrackInfo_Value != nullptr) {
      optional.SetMediaTrackInfo_Value(track, "I_CUSTOMCOLOR", native_color(*color) | kCustomColorFlag);
    } else {
      warn_missing("track colours", "SetMediaTrackInfo_Value");
    }
  }
}

void LibraryLabels::finish() {
  if (regions_.active()) {
    regions_.finish([this](MediaItem* item, const SendItem& sound, LibraryRecord& record) {
      write_record(item, index_of(sound), record);
    });
  }
  for (std::size_t s = 0; s < markers_placed_.size(); ++s) {
    const auto& placed = markers_placed_[s];
    const auto left = static_cast<std::size_t>(std::ranges::count(placed, false));
    // A sound that placed nothing has failed already; missing SetTakeMarker was told once.
    if (left == 0 || placed_[s] == 0 || api::optional_host().SetTakeMarker == nullptr) continue;
    result_.warnings.push_back(request_.warning_about(
        s, fmt::format("{} of {} markers are outside the placed pieces; left out", left, placed.size())));
  }
}

std::vector<std::optional<double>> time_reference_starts(const SendRequest& request,
                                                         const std::vector<PreparedSound>& prepared,
                                                         const std::vector<LayoutInput>& inputs,
                                                         std::vector<std::string>& warnings) {
  std::vector<std::optional<double>> starts(prepared.size());
  const api::HostApiOptional& host = api::optional_host();
  const std::pair<const char*, bool> needed[] = {{"GetMediaFileMetadata", host.GetMediaFileMetadata != nullptr},
                                                 {"GetMediaSourceSampleRate", host.GetMediaSourceSampleRate != nullptr},
                                                 {"GetProjectTimeOffset", host.GetProjectTimeOffset != nullptr}};
  for (const auto& [function, present] : needed) {
    if (!present) {
      warnings.push_back(fmt::format("position \"bwf\": this REAPER has no {}; placed at the edit cursor", function));
      return starts;
    }
  }
  const double offset = host.GetProjectTimeOffset(nullptr, false);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const std::size_t item = static_cast<std::size_t>(&prepared[i].item() - request.items.data());
    PCM_source* source = prepared[i].prepared_source();
    char text[256] = {};
    const bool found = source != nullptr && host.GetMediaFileMetadata(source, "BWF:TimeReference", text, sizeof text) != 0;
    const auto samples = found ? parse_time_reference(text) : std::nullopt;
    const int rate = source != nullptr ? host.GetMediaSourceSampleRate(source) : 0;
    if (!samples || rate <= 0) {
      warnings.push_back(request.warning_about(item, "no time reference; placed at the edit cursor"));
      continue;
    }
    const double start = time_reference_position(*samples, rate, inputs[i].pieces.front().source_start, offset);
    // REAPER's timeline starts at 0: a sound before the project's start cannot keep its time.
    if (!(start >= 0)) {
      warnings.push_back(
          request.warning_about(item, "its time reference is before the project's start; placed at the edit cursor"));
      continue;
    }
    starts[i] = start;
  }
  return starts;
}

}  // namespace tavrel::place
