#include "replace/project_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "api/host_api.h"
#include "api/host_text.h"
#include "copy/copies.h"
#include "copy/path_compare.h"
#include "support/utf8.h"
#include "support/win_path.h"

namespace tavrel::replace {
namespace {

constexpr int kGuidBuffer = 256;
constexpr int kMaxSourceLayers = 8;
constexpr int kMaxProjects = 1024;

std::string item_guid(MediaItem* item) {
  std::array<char, kGuidBuffer> buffer{};
  api::host().GetSetMediaItemInfo_String(item, "GUID", buffer.data(), false);
  const auto* nul = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
  if (nul == nullptr) return {};
  return support::to_valid_utf8({buffer.data(), static_cast<std::size_t>(nul - buffer.data())});
}

}  // namespace

std::vector<ProjectItem> items_with_guids() {
  const api::HostApi& host = api::host();
  std::vector<ProjectItem> out;
  const int count = host.CountMediaItems(nullptr);
  for (int i = 0; i < count; ++i) {
    MediaItem* item = host.GetMediaItem(nullptr, i);
    out.push_back({item, item_guid(item)});
  }
  return out;
}

std::string take_source_file(MediaItem_Take* take) {
  const api::HostApi& host = api::host();
  PCM_source* source = host.GetMediaItemTake_Source(take);
  for (int layer = 0; layer < kMaxSourceLayers && source != nullptr; ++layer) {
    // REAPER may give a section or reversal wrapper no file name of its own.
    std::string file = api::source_file_name(source);
    if (!file.empty()) return file;
    source = host.GetMediaSourceParent(source);
  }
  return {};
}

std::optional<std::string> missing_drop_functions() {
  // The optional table is bound together with the required one.
  if (!api::host_available()) return "the drop functions are not loaded";
  const api::HostApiOptional& optional = api::optional_host();
  if (optional.Undo_CanUndo2 == nullptr) return "this REAPER lacks Undo_CanUndo2";
  if (optional.Undo_DoUndo2 == nullptr) return "this REAPER lacks Undo_DoUndo2";
  if (optional.Undo_DoRedo2 == nullptr) return "this REAPER lacks Undo_DoRedo2";
  if (optional.GetProjectStateChangeCount == nullptr) return "this REAPER lacks GetProjectStateChangeCount";
  return std::nullopt;
}

std::optional<std::string> undo_description() {
  const char* text = api::optional_host().Undo_CanUndo2(nullptr);
  if (text == nullptr) return std::nullopt;
  return support::to_valid_utf8(text);
}

bool can_list_takes() {
  return api::host_available() && api::optional_host().CountTakes != nullptr && api::optional_host().GetTake != nullptr;
}

const copy::FileKey& FileIdentities::of(const std::string& path) {
  auto found = known_.find(path);
  if (found == known_.end()) found = known_.emplace(path, copy::file_key(path)).first;
  return found->second;
}

bool any_same_file(const std::vector<copy::FileKey>& keys, const copy::FileKey& key) {
  return std::ranges::any_of(keys, [&](const copy::FileKey& k) { return copy::same_file(k, key); });
}

std::vector<std::string> take_files_named_like(const std::vector<std::string>& candidates) {
  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();
  std::set<std::string> names;
  for (const std::string& candidate : candidates) {
    if (const std::string name = support::file_name_of(candidate); !name.empty()) {
      names.insert(copy::unicode_lower(name));
    }
  }
  std::vector<std::string> files;
  if (names.empty()) return files;
  for (int p = 0; p < kMaxProjects; ++p) {
    ReaProject* project = host.EnumProjects(p, nullptr, 0);
    if (project == nullptr) break;
    const int items = host.CountMediaItems(project);
    for (int i = 0; i < items; ++i) {
      MediaItem* item = host.GetMediaItem(project, i);
      const int takes = optional.CountTakes(item);
      for (int t = 0; t < takes; ++t) {
        MediaItem_Take* take = optional.GetTake(item, t);
        if (take == nullptr) continue;
        const std::string file = take_source_file(take);
        // Only files named like a candidate are resolved, so large projects stay cheap.
        if (file.empty() || !names.contains(copy::unicode_lower(support::file_name_of(file)))) continue;
        files.push_back(file);
      }
    }
  }
  return files;
}

DeletionScan scan_for_deletion(const std::vector<std::string>& candidates) {
  // Read together with the takes: a request that claims or lets go of one of these files after
  // this moment keeps it.
  DeletionScan scan;
  scan.decided = copy::decide_deletion();
  scan.take_files = take_files_named_like(candidates);
  return scan;
}

std::vector<copy::CopyRecord> find_unused_files(const std::vector<copy::CopyRecord>& candidates,
                                                const std::vector<std::string>& library_folders,
                                                const std::vector<std::string>& protected_paths,
                                                const std::vector<std::string>& take_files) {
  FileIdentities identities;
  std::vector<copy::FileKey> in_use;
  for (const std::string& file : take_files) {
    const copy::FileKey& key = identities.of(file);
    // A take's file may come back with an undo after it is gone from every open project.
    copy::remember_played(key);
    in_use.push_back(key);
  }
  std::vector<copy::FileKey> protected_keys;
  for (const std::string& path : protected_paths) protected_keys.push_back(identities.of(path));
  const copy::LibraryFolders libraries(library_folders);
  std::vector<copy::CopyRecord> unused;
  for (const copy::CopyRecord& candidate : candidates) {
    if (!copy::is_regular_file(candidate.path) || !support::is_absolute_windows_path(candidate.path)) continue;
    const copy::FileKey& key = identities.of(candidate.path);
    if (any_same_file(protected_keys, key)) continue;
    if (libraries.containing(key.path)) continue;
    if (any_same_file(in_use, key)) continue;
    unused.push_back(candidate);
  }
  return unused;
}

}  // namespace tavrel::replace
