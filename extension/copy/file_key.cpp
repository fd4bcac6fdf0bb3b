#include "copy/file_key.h"

#include <algorithm>
#include <cstring>

#include "copy/path_compare.h"
#include "support/handles.h"
#include "support/win_text.h"

namespace tavrel::copy {
namespace {

using support::UniqueFile;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An existing file or folder, opened only to ask about it: reading attributes is allowed by the
// folder's listing right and never conflicts with how others hold the file open.
UniqueFile open_for_query(const std::string& path) {
  if (path.empty()) return UniqueFile();
  const std::wstring wide = support::widen(path);
  UniqueFile file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file && GetLastError() == ERROR_ACCESS_DENIED) {
    // No access rights at all still lets the system name the file.
    file.reset(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }
  return file;
}

// The file system's own form of an open file's path: \\?\ prefix, links followed, case from disk.
std::optional<std::string> final_path_of(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return support::narrow(buffer);
    }
    buffer.resize(n);  // too small: n is the size needed, terminating NUL included
  }
}

std::optional<std::string> final_path(const std::string& path) {
  const UniqueFile file = open_for_query(path);
  if (!file) return std::nullopt;
  return final_path_of(file.get());
}

struct Resolved {
  std::string path;
  std::optional<FileId> id;  // only when the whole path exists
};

Resolved resolve(const std::string& path) {
  const std::string lexical = lexical_resolve(path);
  if (const UniqueFile file = open_for_query(lexical)) {
    if (std::optional<std::string> whole = final_path_of(file.get()))
      return {std::move(*whole), file_id_of(file.get())};
  }
  // The longest existing ancestor, on the assumption that the ancestors of one that exists exist
  // too. Probing from the root, doubling, then halving the gap costs a few probes, each as long
  // as the ancestor it asks about, however many missing names follow it.
  const PathNames names(lexical);
  std::size_t found = 0;
  std::optional<std::string> found_path;
  const auto exists = [&](std::size_t k) {
    std::optional<std::string> resolved = final_path(names.head(k));
    if (resolved && (!found_path || k > found)) {
      found = k;
      found_path = std::move(resolved);
      return true;
    }
    return resolved.has_value();
  };
  // A relative path has no ancestor of no names; its first name is resolved against the
  // current folder, as the whole path was.
  std::size_t low = names.head(0).empty() ? 1 : 0;
  if (low >= names.size() || !exists(low)) return {lexical, std::nullopt};
  std::size_t high = names.size();  // known not to exist: the whole path
  for (std::size_t step = 1; low + step < high; step *= 2) {
    if (!exists(low + step)) {
      high = low + step;
      break;
    }
    low += step;
  }
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (exists(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return {join_path(*found_path, names.tail(found)), std::nullopt};
}

}  // namespace

bool same_file(const FileKey& a, const FileKey& b) { return a.path == b.path || (a.id && b.id && *a.id == *b.id); }

std::optional<FileId> file_id_of(HANDLE file) {
  FileId out;
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
    // The low half of a 64-bit serial is what the older call reports for the same volume.
    out.volume = static_cast<std::uint32_t>(info.VolumeSerialNumber);
    std::memcpy(out.file.data(), info.FileId.Identifier, out.file.size());
  } else {
    // Before Windows 8, and file systems that do not answer the newer query.
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (!GetFileInformationByHandle(file, &by_handle)) return std::nullopt;
    out.volume = by_handle.dwVolumeSerialNumber;
    const std::uint64_t index = (std::uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
    std::memcpy(out.file.data(), &index, sizeof index);  // as the 128-bit id of the same file reads
  }
  // Some network file systems give every file the id 0: that tells nothing apart.
  if (std::ranges::all_of(out.file, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return out;
}

std::string resolve_for_comparison(const std::string& path) { return resolve(path).path; }

FileKey file_key(const std::string& path) {
  Resolved resolved = resolve(path);
  return {comparison_components(resolved.path), resolved.id};
}

FileKey file_key_of(HANDLE file, const std::string& path) {
  if (const std::optional<std::string> resolved = final_path_of(file)) {
    return {comparison_components(*resolved), file_id_of(file)};
  }
  FileKey key = file_key(path);
  key.id = file_id_of(file);
  return key;
}

bool same_file_for_comparison(const std::string& a, const std::string& b) {
  return same_file(file_key(a), file_key(b));
}

}  // namespace tavrel::copy
