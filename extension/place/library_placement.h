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
#include "place/library_record.h"
#include "place/regions.h"
#include "protocol/send_model.h"

namespace tavrel::place {

// What a region is made for: each sound of a send with all its pieces, or each item (a spot's
// event, an item a take mode or a re-roll gives a sound).
enum class RegionUnits { PerSound, PerItem };

class LibraryLabels {
 public:
  LibraryLabels(const SendRequest& request, SendResult& result, RegionUnits units = RegionUnits::PerSound);
  LibraryLabels(const LibraryLabels&) = delete;
  LibraryLabels& operator=(const LibraryLabels&) = delete;

  // Whether the request uses any of it, or an item that got another sound is in a region.
  bool active() const { return active_ || regions_.active(); }

  // An item that is about to get another sound: its region follows the sound.
  void swapping(MediaItem* item);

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

  // The regions, the records, and one warning for each sound with markers that no placed piece
  // contained.
  void finish();

 private:
  std::size_t index_of(const SendItem& sound) const;
  void size_for_sounds();
  void warn(std::size_t sound, std::string_view what);
  void warn_missing(const char* what, const char* function);
  void write_record(MediaItem* item, std::size_t sound, LibraryRecord& record);

  const SendRequest& request_;
  SendResult& result_;
  bool active_ = false;
  RegionUnits units_;
  std::size_t units_placed_ = 0;
  SoundRegions regions_;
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
