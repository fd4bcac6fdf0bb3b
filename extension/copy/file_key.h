#pragma once
// How this system tells files apart: the comparison components of the resolved path, and the
// file's id on its volume where the system gives one. Two spellings of one network share
// (\\nas, \\nas.local, an IP address) resolve to different paths but give the same id, and a
// project plays whatever file is at a path, so a file is the same as another when either the
// path or the id is.
#include <windows.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::copy {

// The volume's serial number and the file's id on it.
struct FileId {
  std::uint32_t volume = 0;
  std::array<std::uint8_t, 16> file{};
  auto operator<=>(const FileId&) const = default;
};

struct FileKey {
  std::vector<std::string> path;  // comparison components of the resolved path
  std::optional<FileId> id;       // when the file exists and its file system gives one
  bool operator==(const FileKey&) const = default;
};

// Same path, or same id.
bool same_file(const FileKey& a, const FileKey& b);

// The path with "." and ".." resolved, then the longest existing ancestor replaced by the file
// system's own form (\\?\ prefix, links followed, letter case from disk) and the rest appended.
// Never fails: the lexical form stands in when nothing on the path exists. The ancestors are
// probed from the root, doubling, then halving the gap, so a long path of missing folders
// costs a few probes instead of one per folder.
std::string resolve_for_comparison(const std::string& path);

// The key of a path: resolved as above, with the id when the whole path exists.
FileKey file_key(const std::string& path);

// The key of an open file, from its handle (no second open by name); path is what it was opened
// as, for when the system cannot name the handle.
FileKey file_key_of(HANDLE file, const std::string& path);

// The id of an open file; none when the file system gives none.
std::optional<FileId> file_id_of(HANDLE file);

// Whether both paths name the same file once resolved.
bool same_file_for_comparison(const std::string& a, const std::string& b);

}  // namespace tavrel::copy
