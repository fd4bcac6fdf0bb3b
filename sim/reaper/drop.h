#pragma once
// REAPER's side of a drag-and-drop of files from another application onto the arrange view:
// what REAPER inserts, in which undo step, and the question it may ask first.
//
// What is known and what is our choice (doc = Cockos' SDK text, code = seen in public
// extensions, inf = inferred, unk = not verified; see shared/reaper-behaviour.md §4):
// - one item per file (code); several files go onto consecutive tracks or one after another
//   on one track, and which one REAPER picks is unk, so the caller chooses;
// - new tracks are appended when the drop needs more than exist (code: "allow drag-import to
//   insert tracks");
// - the whole insert is one undo point; its description is unk (believed "Insert media
//   items"), given by the caller so a test can show the extension never compares it;
// - with "copy imported media to project media directory" (copyimpmedia &1, code) a file
//   outside the media folder is copied there first; the copy's name is unk: name.ext when
//   free, else name-001.ext, name-002.ext... (our choice, the extension must not rely on it).
//   The copy is written fresh, so it is a new file whose times are those of the copy;
// - REAPER can ask a modal question first (REX slices, embedded tempo; code). While it is
//   open the main window is disabled (inf, standard Win32 modal behaviour) and the message
//   loop keeps running, timers included.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reaper_sim {

class Host;

enum class DropLayout { Tracks, Sequence };

struct DropRequest {
  std::vector<std::string> files;
  int track = 0;  // zero-based track under the mouse; may be beyond the last one
  double position = 0;
  DropLayout layout = DropLayout::Tracks;
  bool copy_to_media = false;
  // More items than files, as REAPER gives for a file it slices on import.
  int extra_items = 0;
  std::string undo_description = "Insert media items";
  // Ask first: the question stays open until this returns an answer (true = go on).
  std::function<std::optional<bool>()> question;
};

struct DropResult {
  int inserted = 0;
  bool cancelled = false;
  std::vector<std::string> sources;  // what each new item plays, in insert order
  std::string error;                 // a file REAPER could not open or copy
};

// Runs on the main thread of the host, into its current project.
DropResult drop_files(Host& host, const DropRequest& request);

}  // namespace reaper_sim
