#pragma once
// Copies of sounds in the copy folder: choosing the folder, refusing library folders, making
// one copy, and deleting copies that ended up unused. Nothing here runs on the main thread
// except resolve_copy_folder.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copy/claims.h"

namespace tavrel::copy {

// The path with "." and ".." resolved, then the longest existing ancestor replaced by the file
// system's own form (\\?\ prefix, links followed, letter case from disk) and the rest appended.
// Never fails: the lexical form stands in when nothing on the path exists.
std::string resolve_for_comparison(const std::string& path);

// The first absolute folder of forbidden, in order, that contains destination or equals it.
std::optional<std::string> find_library_folder(const std::string& destination,
                                               const std::vector<std::string>& forbidden);

// Whether the path names a regular file once links are followed: not a folder, and not a
// link the system could not follow further.
bool is_regular_file(const std::string& path);

// Whether both paths name the same file once resolved.
bool same_file_for_comparison(const std::string& a, const std::string& b);

struct CopyOutcome {
  std::string path;      // what the project is to use
  bool existed = false;  // true when this call wrote no new file
};

// Exact source text -> the path of its copy; one per request or copy job.
using CopyCache = std::map<std::string, std::string>;

// Copies source into copy_folder under a free name (kick.wav, kick (2).wav, ...), reusing a
// byte-identical file already there, and keeps the source's modification time. Without a
// folder, only checks that source is a regular file and returns it with existed = true.
// With claims, the copy it returns is claimed there, a reused one before it is compared, so
// that no deletion can take it in between.
// Errors: "file not found", or "copy failed (<folder>): <reason>".
std::expected<CopyOutcome, std::string> copy_into_folder(const std::string& source,
                                                         const std::optional<std::string>& copy_folder,
                                                         CopyCache& cache, Claims* claims = nullptr);

// The one way a copy is deleted. Deletes each file that nothing claims and that nothing
// claimed or let go since the decision (those are kept and the log says why), retrying for
// about 2 s while something holds it, then its .reapeaks files beside it and in peaks\. A file
// that stays although it was free is reported in warnings. Returns how many were deleted.
std::size_t delete_unused_copies(DeletionDecision decided, const std::vector<std::string>& paths,
                                 std::vector<std::string>& warnings);

// The requested folder when it is absolute, else the current project's media folder.
// Main thread only: asks REAPER (the caller checked that the host is available).
// requested is the trimmed copy_dir option; empty means none was requested.
std::expected<std::string, std::string> resolve_copy_folder(const std::string& requested);

}  // namespace tavrel::copy
