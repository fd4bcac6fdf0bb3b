#pragma once
// A region per placed sound ("regions"): made once a placement has placed its pieces (sounds
// stacked at one time share one), spanning its pieces, coloured as the sound, named from a
// template or after its take, its tracks ticked in the region render matrix; and the region of
// an item that gets another sound (a take mode, a re-roll) kept in step with it. Every item of a
// region carries its GUID (P_EXT:tavrel_region). Main thread only, inside the operation's undo
// block.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "place/library_record.h"
#include "protocol/send_model.h"

namespace tavrel::place {

inline constexpr const char* kRegionKey = "P_EXT:tavrel_region";

// A region as REAPER lists it now.
struct RegionSeen {
  int index = 0;   // its place in the list of markers and regions (EnumProjectMarkers3's idx)
  int number = 0;  // the number REAPER shows, which the render matrix takes
  double start = 0, end = 0;
  std::string name;
  int color = 0;
};

// The regions of a project by GUID. REAPER names a region three ways: its place in the list
// (which moves whenever a marker before it is added or moved), the number it shows (which the
// user may change), and its GUID (which stays); the places are remembered and each is checked
// against the GUID before it is used, so that the list is read again only when it changed.
class RegionIndex {
 public:
  explicit RegionIndex(ReaProject* project = nullptr) : project_(project) {}

  // The region with this GUID, as it is now.
  std::optional<RegionSeen> find(const std::string& guid);
  // The region REAPER just made (AddProjectMarker2 gave its number) at start, with its GUID
  // ("" when this REAPER cannot tell it).
  std::optional<std::pair<RegionSeen, std::string>> added(int number, double start);
  // The GUIDs of every region of the project.
  std::vector<std::string> guids();

 private:
  struct Entry {
    std::string guid;
    double start = 0;
    bool region = false;
    int number = 0;
  };
  void scan();
  std::optional<RegionSeen> at(int index);
  std::string guid_at(int index);

  ReaProject* project_;
  std::vector<Entry> list_;  // REAPER's list as last read, in its order (by position)
  bool scanned_ = false;
};

// Moves, renames or recolours a region as it is now (an empty name and colour 0 leave its own):
// by its place in the list, or by its number on a REAPER that has only SetProjectMarker4. False
// when this REAPER has neither.
bool set_region(const RegionSeen& seen, double start, double end, const std::string& name, int color);

class SoundRegions {
 public:
  SoundRegions(const SendRequest& request, SendResult& result);
  SoundRegions(const SoundRegions&) = delete;
  SoundRegions& operator=(const SoundRegions&) = delete;

  // Whether the request asks for regions.
  bool making() const { return options_ != nullptr; }
  // Whether there is anything to do at finish.
  bool active() const { return making() || !touched_.empty(); }

  // An item that is about to get another sound: its region, as it is now, when it is in one.
  // True when it is.
  bool swapping(MediaItem* item);
  // Whether the item names its region (its record carries the region's label): its record
  // must be written again, with the label, whatever the request asks.
  bool names_region(MediaItem* item) const { return leads_.contains(item); }

  // Piece n (from 1) of a unit (see RegionPiece) placed for sound: a new item, or an item that
  // got the sound. record: what the piece keeps, written at finish with the region's label.
  void placed(MediaItem* item, const SendItem& sound, std::size_t n, std::size_t unit,
              std::optional<LibraryRecord> record);

  // Makes the regions of the pieces that have none and keeps those the swaps touched in step;
  // then hands every piece's record to write.
  void finish(const std::function<void(MediaItem*, const SendItem&, LibraryRecord&)>& write);

 private:
  struct Placed {
    MediaItem* item;
    const SendItem* sound;
    std::size_t n, unit;
    std::optional<LibraryRecord> record;
    std::string region;  // the GUID of the region it was in before it got the sound
  };
  struct Touched {
    std::string guid;
    bool in_step = false;  // its bounds were its items' span: they follow the items
    std::vector<MediaItem*> items;
  };
  const std::vector<MediaItem*>& members(const std::string& guid);
  void warn_missing(const char* function);
  void keep_in_step(Touched& touched);
  void make_new();
  void tick(int number, const std::vector<MediaItem*>& items);
  int color_of(const SendItem& sound) const;

  const SendRequest& request_;
  SendResult& result_;
  const RegionOptions* options_;
  RegionIndex index_;
  std::vector<Placed> placed_;
  std::vector<Touched> touched_;
  std::map<MediaItem*, std::string> swapped_;                              // items in a region before they got a sound
  std::map<MediaItem*, RegionLabel> leads_;                                // those that named it, with its label then
  std::optional<std::map<std::string, std::vector<MediaItem*>>> members_;  // the project's items by region
  std::vector<std::string> missing_told_;
  bool guid_warned_ = false;
};

}  // namespace tavrel::place
