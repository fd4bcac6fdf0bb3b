#pragma once
// What every read send request must satisfy, whatever the payload was.
#include <cmath>
#include <cstddef>
#include <string>

#include "check.h"
#include "protocol/json_reader.h"
#include "protocol/send_model.h"

namespace tavrel::fuzz {

inline bool in_seconds_range(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

inline void check_item(const place::SendItem& item) {
  FUZZ_CHECK(!item.path().empty());
  FUZZ_CHECK(item.path().find('\0') == std::string_view::npos);
  FUZZ_CHECK(std::isfinite(item.rate) && item.rate >= 1e-6);
  if (item.segments) {
    const auto& segments = *item.segments;
    FUZZ_CHECK(!segments.empty());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      FUZZ_CHECK(std::isfinite(segments[i].start) && std::isfinite(segments[i].end));
      FUZZ_CHECK(segments[i].start >= 0 && segments[i].end > segments[i].start);
      // Sorted and merged: each begins after the previous one ends.
      if (i > 0) FUZZ_CHECK(segments[i].start > segments[i - 1].end);
    }
  }
  if (item.start_s) FUZZ_CHECK(std::isfinite(*item.start_s));
  if (item.end_s) FUZZ_CHECK(std::isfinite(*item.end_s));
  if (item.notes) FUZZ_CHECK(item.notes->find('\0') == std::string::npos);
  if (item.fade_in_s) FUZZ_CHECK(std::isfinite(*item.fade_in_s) && *item.fade_in_s >= 0);
  if (item.fade_out_s) FUZZ_CHECK(std::isfinite(*item.fade_out_s) && *item.fade_out_s >= 0);
  if (item.fade_shape) FUZZ_CHECK(*item.fade_shape >= 0 && *item.fade_shape <= 6);
  if (item.gain_db) FUZZ_CHECK(in_seconds_range(*item.gain_db, -150, 24));
  if (item.pitch_semitones) FUZZ_CHECK(in_seconds_range(*item.pitch_semitones, -48, 48));
  for (const std::string& warning : item.warnings) FUZZ_CHECK(!warning.empty());
  if (const place::SoundMeta* meta = item.meta()) {
    if (meta->fields) {
      for (const auto& [key, value] : *meta->fields) FUZZ_CHECK(value.find('\0') == std::string::npos);
    }
    FUZZ_CHECK(meta->markers.size() <= place::kMaxMarkers);
    for (const auto& marker : meta->markers) FUZZ_CHECK(std::isfinite(marker.at_s) && marker.at_s >= 0);
  }
}

inline void check_failure(const place::ItemFailure& failure) {
  FUZZ_CHECK(!failure.reason.empty());
  // Only an item without a usable path fails without one.
  const bool pathless = failure.reason == "unreadable item" || failure.reason == "no file path";
  FUZZ_CHECK(pathless == failure.path.empty());
}

inline void check_options(const place::SendOptions& options) {
  FUZZ_CHECK(in_seconds_range(options.gap_s, 0, 3600));
  FUZZ_CHECK(in_seconds_range(options.segments_gap_s, 0, 3600));
  FUZZ_CHECK(in_seconds_range(options.segments_interval_s, 0, 3600) && options.segments_interval_s > 0);
  FUZZ_CHECK(place::trim_white_space(options.copy_dir) == options.copy_dir);
  for (const std::string& dir : options.forbidden_dirs) {
    FUZZ_CHECK(!dir.empty() && place::trim_white_space(dir) == dir);
  }
  const place::LibraryOptions& library = options.library;
  for (const auto& text : {library.name_template, library.notes_template, library.track_name_template}) {
    if (text) FUZZ_CHECK(!text->empty() && text->find('\0') == std::string::npos);
  }
  if (library.color_by) {
    FUZZ_CHECK(*library.color_by == "category" || *library.color_by == "catid" || *library.color_by == "library");
  }
  if (library.regions && library.regions->name_template) {
    FUZZ_CHECK(!library.regions->name_template->empty() && library.regions->name_template->find('\0') == std::string::npos);
  }
}

// item_count: the length of the payload's "items" array.
inline void check_request(const place::SendRequest& request, std::size_t item_count) {
  FUZZ_CHECK(request.items.size() + request.failed.size() == item_count);
  for (const auto& item : request.items) check_item(item);
  for (const auto& failure : request.failed) check_failure(failure);
  check_options(request.options);

  // The answer for "nothing placed, these failed" is one line of JSON that reads back.
  place::SendResult result;
  result.failed = request.failed;
  const std::string answer = place::send_answer(result);
  FUZZ_CHECK(answer.find('\n') == std::string::npos);
  const auto reread = protocol::read_json(answer);
  FUZZ_CHECK(reread && reread->is_object());
}

}  // namespace tavrel::fuzz
