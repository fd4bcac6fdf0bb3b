#pragma once
// What the drop code reads from REAPER's projects: item GUIDs, the file a take plays, the
// files any open project uses, and which of the files an arm created nothing uses.
// Main thread only, once host_available() said so; file_identity and FileIdentities ask only the
// file system and may run on any thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/reaper_abi.h"

namespace tavrel::replace {

struct ProjectItem {
  MediaItem* item = nullptr;
  std::string guid;
};

// Every item of the current project with its GUID, in REAPER's item order.
std::vector<ProjectItem> items_with_guids();

// The file a take plays, walking up to 8 source layers (sections, reversals); "" when none.
std::string take_source_file(MediaItem_Take* take);

// Why the drop cannot work with this REAPER: "the drop functions are not loaded" or
// "this REAPER lacks <name>" (Undo_CanUndo2, Undo_DoUndo2, Undo_DoRedo2,
// GetProjectStateChangeCount); nothing when all four are there.
std::optional<std::string> missing_drop_functions();

// The current undo description; none when REAPER has no step to undo.
std::optional<std::string> undo_description();

// Whether CountTakes and GetTake are there (needed to tell which files are in use).
bool can_list_takes();

// The comparison components of the resolved path (how this system tells files apart).
std::vector<std::string> file_identity(const std::string& path);

// file_identity, each path resolved once: resolving asks the file system, and the same folders
// and files come up again and again while one set of candidates is checked.
class FileIdentities {
 public:
  const std::vector<std::string>& of(const std::string& path);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> known_;
};

// Main thread: the file of every take of every open project (at most 1024 projects) whose name,
// lower-cased, is the name of one of the candidates; unresolved, possibly repeated.
std::vector<std::string> take_files_named_like(const std::vector<std::string>& candidates);

// The comparison components of every file a take of an open project plays (at most 1024
// projects), among the files whose names (lower-cased) are the names of the candidates.
std::set<std::vector<std::string>> files_in_use(const std::vector<std::string>& candidates, FileIdentities& identities);

// Of the candidates, in order: those that are regular files with absolute paths, none of the
// protected paths, outside every library folder, and used by no take of any open project.
std::vector<std::string> find_unused_files(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& library_folders,
                                           const std::vector<std::string>& protected_paths);

}  // namespace tavrel::replace
