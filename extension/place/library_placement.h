#pragma once
// What the library's data does to a send's placement: take names, notes and colours from
// templates and fields, take markers at the cue points, the record "refresh" reads, names and
// colours of the tracks the send made, and positions at the files' own time references. Main
// thread only, inside the send's undo block. A request that uses none of it makes no host call.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "place/item.h"
#include "place/layout.h"
#include "protocol/send_model.h"

namespace tavrel::place {

class LibraryLabels {
 public:
  LibraryLabels(const SendRequest& request, SendResult& result);
  LibraryLabels(const LibraryLabels&) = delete;
  LibraryLabels& operator=(const LibraryLabels&) = delete;

  // Whether the request uses any of it.
  bool active() const { return active_; }

  // Piece n (from 1) made for sound (an element of the request's items), playing [source_start,
  // source_end) of its file: its labels, the markers inside that range, and its record.
  void label_piece(MediaItem* item, MediaItem_Take* take, const SendItem& sound, std::size_t n, double source_start,
                   double source_end);

  // The same for a piece a layout placed: it plays from its offset for its length (a looped one
  // its whole part).
  void label_placement(MediaItem* item, MediaItem_Take* take, const PreparedSound& sound, const Placement& placement,
                       std::size_t n);

  // A track the send made, named and coloured after the first piece placed on it.
  void label_track(MediaTrack* track, const SendItem& sound, std::size_t n);

  // One warning for each sound with markers that no placed piece contained.
  void finish();

 private:
  std::size_t index_of(const SendItem& sound) const;
  void warn(std::size_t sound, std::string_view what);
  void warn_missing(const char* what, const char* function);
  void keep_record(MediaItem* item, MediaItem_Take* take, const SendItem& sound, std::size_t n, bool wrote_name,
                   bool wrote_notes, bool wrote_color);

  const SendRequest& request_;
  SendResult& result_;
  bool active_ = false;
  std::vector<std::size_t> placed_;                // per sound: pieces labelled
  std::vector<std::vector<bool>> markers_placed_;  // per sound and cue point
  std::vector<bool> warned_;                       // per sound: its record's warning given
  std::vector<std::string> missing_told_;          // host functions already named in a warning
};

// REAPER's own form of a colour (ColorToNative), without the flag that makes REAPER use it.
int native_color(Rgb color);

// Where each prepared sound goes with "position": "bwf": its first piece at its file's time
// reference (nothing: at the edit cursor, with a warning naming it). inputs: each sound's
// pieces, in the same order.
std::vector<std::optional<double>> time_reference_starts(const SendRequest& request,
                                                         const std::vector<PreparedSound>& prepared,
                                                         const std::vector<LayoutInput>& inputs,
                                                         std::vector<std::string>& warnings);

}  // namespace tavrel::place
