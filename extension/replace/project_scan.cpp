#include "replace/project_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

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

std::vector<std::string> file_identity(const std::string& path) {
  return copy::comparison_components(copy::resolve_for_comparison(path));
}

const std::vector<std::string>& FileIdentities::of(const std::string& path) {
  auto found = known_.find(path);
  if (found == known_.end()) found = known_.emplace(path, file_identity(path)).first;
  return found->second;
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

std::set<std::vector<std::string>> files_in_use(const std::vector<std::string>& candidates,
                                                FileIdentities& identities) {
  std::set<std::vector<std::string>> in_use;
  for (const std::string& file : take_files_named_like(candidates)) in_use.insert(identities.of(file));
  return in_use;
}

std::vector<std::string> find_unused_files(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& library_folders,
                                           const std::vector<std::string>& protected_paths) {
  FileIdentities identities;
  const std::set<std::vector<std::string>> in_use = files_in_use(candidates, identities);
  std::vector<std::vector<std::string>> protected_ids;
  for (const std::string& path : protected_paths) protected_ids.push_back(identities.of(path));
  std::vector<std::string> unused;
  for (const std::string& candidate : candidates) {
    if (!copy::is_regular_file(candidate) || !support::is_absolute_windows_path(candidate)) continue;
    const std::vector<std::string>& id = identities.of(candidate);
    if (std::ranges::find(protected_ids, id) != protected_ids.end()) continue;
    if (copy::find_library_folder(candidate, library_folders)) continue;
    if (in_use.contains(id)) continue;
    unused.push_back(candidate);
  }
  return unused;
}

}  // namespace tavrel::replace
