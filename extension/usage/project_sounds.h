#pragma once
// Reading the library ids of REAPER's projects: which items and takes carry one, what they
// play, in the order a user reads the arrange view. Main thread only, once host_available()
// said so; nothing here asks the file system.
#include <set>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "usage/manifest_csv.h"

namespace tavrel::usage {

inline constexpr const char* kIdKey = "P_EXT:tavrel_id";

struct OpenProject {
  ReaProject* project = nullptr;
  std::string file;  // "" while it was never saved
};

// The open project tabs in tab order (at most 1024).
std::vector<OpenProject> open_projects();

// Which library id a take has, the one rule every reader follows: its own, else its item's when
// it is the item's only take (REAPER or the user gave that take a new source in place, and the
// item keeps the id the send gave it). A take without an id of its own beside other takes is
// one the user added: no library sound. "" when it has none.
std::string take_id(MediaItem* item, MediaItem_Take* take);

// The id of an item: its active take's by the rule above; an item without takes, its own.
std::string item_id(MediaItem* item);

struct ProjectSound {
  SoundRow row;
  MediaItem* item = nullptr;
};

// Every item of the project with an id, by track and then position (REAPER's item order on ties).
std::vector<ProjectSound> project_sounds(ReaProject* project);

// The file a take plays, and whether it plays it through a section or reversal wrapper.
struct TakeFile {
  std::string file;  // "" when none (in-project MIDI, an empty take)
  bool wrapped = false;
};
TakeFile take_file(MediaItem_Take* take);

struct IdTake {
  MediaItem* item = nullptr;
  MediaItem_Take* take = nullptr;
  std::string id;
  TakeFile file;
};

// Every take of the project (every take of every item, not only the active ones) whose id is
// one of these by take_id, in item and take order.
std::vector<IdTake> takes_with_ids(ReaProject* project, const std::set<std::string, std::less<>>& ids);

// Selects exactly the items of the project whose id is `id` (all that carry one when it is
// empty) and returns them by track and position.
std::vector<ProjectSound> select_sounds(ReaProject* project, const std::string& id);

}  // namespace tavrel::usage
