#pragma once
// What the drop code reads from REAPER's projects: item GUIDs, the file a take plays, the
// files any open project uses, and which of the files an arm created nothing uses.
// Main thread only, once host_available() said so; FileIdentities and find_unused_files ask only
// the file system and never run there.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/reaper_abi.h"
#include "copy/copies.h"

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

// The key of each path, resolved once: resolving asks the file system, and the same folders and
// files come up again and again while one set of candidates is checked.
class FileIdentities {
 public:
  const copy::FileKey& of(const std::string& path);

 private:
  std::map<std::string, copy::FileKey, std::less<>> known_;
};

// Main thread: the file of every take of every open project (at most 1024 projects) whose name,
// lower-cased, is the name of one of the candidates; unresolved, possibly repeated.
std::vector<std::string> take_files_named_like(const std::vector<std::string>& candidates);

// What a deletion reads from REAPER on its main thread: the ledger's clock (a file claimed or
// let go after it is kept) and the files takes play among those named like the candidates.
// Nothing here asks the file system.
struct DeletionScan {
  copy::DeletionDecision decided = 0;
  std::vector<std::string> take_files;
};
DeletionScan scan_for_deletion(const std::vector<std::string>& candidates);

// The rest, on any thread but the main one (it asks the file system): of the candidates, in
// order, those that are regular files with absolute paths, none of the protected paths, outside
// every library folder, and none of the take files. The take files are remembered as played.
std::vector<copy::CopyRecord> find_unused_files(const std::vector<copy::CopyRecord>& candidates,
                                                const std::vector<std::string>& library_folders,
                                                const std::vector<std::string>& protected_paths,
                                                const std::vector<std::string>& take_files);

// Whether the key is the same file as any of keys.
bool any_same_file(const std::vector<copy::FileKey>& keys, const copy::FileKey& key);

}  // namespace tavrel::replace
