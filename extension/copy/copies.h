#pragma once
// Copies of sounds in the copy folder: choosing the folder, refusing library folders, making
// one copy, and deleting copies that ended up unused. Nothing here runs on the main thread
// except resolve_copy_folder.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "copy/claims.h"
#include "copy/file_key.h"

namespace tavrel::copy {

// The library folders of a request, each absolute one resolved once, for checking many paths.
class LibraryFolders {
 public:
  explicit LibraryFolders(const std::vector<std::string>& folders);
  // The first folder, in request order, that contains the path (given by its comparison
  // components) or equals it.
  std::optional<std::string> containing(const std::vector<std::string>& components) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> folders_;
};

// The first absolute folder of forbidden, in order, that contains destination or equals it.
std::optional<std::string> find_library_folder(const std::string& destination,
                                               const std::vector<std::string>& forbidden);

// Whether the path names a regular file once links are followed: not a folder, and not a
// link the system could not follow further; its size when it does.
std::optional<std::uint64_t> regular_file_size(const std::string& path);
inline bool is_regular_file(const std::string& path) { return regular_file_size(path).has_value(); }

struct CopyOutcome {
  std::string path;      // what the project is to use
  bool existed = false;  // true when this call wrote no new file
  FileKey key;           // of the file at path, read through the handle that made or compared it
  std::uint64_t size = 0;
};

// Exact source text -> its copy; one per request or copy job.
using CopyCache = std::map<std::string, CopyOutcome>;

// A copy to delete, as it was when it was made or found unused: the file at that path then must
// still have this id and size (where they are known), or it stays.
struct CopyRecord {
  std::string path;
  std::optional<FileId> id;
  std::optional<std::uint64_t> size;
};

// Copies source into copy_folder under a free name (kick.wav, kick (2).wav, ...), reusing a
// byte-identical file already there, and keeps the source's modification time. While it is
// written the copy is deleted with its handle unless it completes, so that a failure or a
// killed process leaves no part of it behind. Without a folder, only checks that source is a
// regular file and returns it with existed = true.
// With claims, the copy it returns is claimed there, a reused one before it is compared, so
// that no deletion can take it in between.
// Errors: "file not found", or "copy failed (<folder>): <reason>".
std::expected<CopyOutcome, std::string> copy_into_folder(const std::string& source,
                                                         const std::optional<std::string>& copy_folder,
                                                         CopyCache& cache, Claims* claims = nullptr);

// The one way a copy is deleted. Deletes, through a handle of its own, each file that is still
// the one given and that nothing claims, nothing claimed or let go since the decision and no
// project is known to have played (those are kept and the log says why), retrying for about
// 2 s while something holds it, then its .reapeaks files beside it and in peaks\. A file that
// stays although it was free is reported in warnings. Returns how many were deleted.
std::size_t delete_unused_copies(DeletionDecision decided, const std::vector<CopyRecord>& files,
                                 std::vector<std::string>& warnings);

// The requested folder when it is absolute, else the current project's media folder.
// Main thread only: asks REAPER (the caller checked that the host is available).
// requested is the trimmed copy_dir option; empty means none was requested.
std::expected<std::string, std::string> resolve_copy_folder(const std::string& requested);

}  // namespace tavrel::copy
