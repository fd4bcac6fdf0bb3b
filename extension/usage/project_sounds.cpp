#include "usage/project_sounds.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "api/host_api.h"
#include "api/host_text.h"
#include "support/utf8.h"

namespace tavrel::usage {
namespace {

constexpr int kMaxProjects = 1024;
constexpr int kPathBuffer = 4096;
constexpr int kMaxSourceLayers = 8;

ProjectSound sound_of(MediaItem* item, std::string id) {
  const api::HostApi& host = api::host();
  ProjectSound sound;
  sound.item = item;
  sound.row.id = std::move(id);
  MediaTrack* track = host.GetMediaItem_Track(item);
  sound.row.track = api::track_index(track);
  sound.row.track_name = api::track_name(track);
  sound.row.position = host.GetMediaItemInfo_Value(item, "D_POSITION");
  sound.row.length = host.GetMediaItemInfo_Value(item, "D_LENGTH");
  if (MediaItem_Take* take = host.GetActiveTake(item); take != nullptr) {
    sound.row.name = api::take_string(take, "P_NAME");
    sound.row.file = take_file(take).file;
    sound.row.offset = host.GetMediaItemTakeInfo_Value(take, "D_STARTOFFS");
  }
  return sound;
}

// Track, then position; items that tie keep REAPER's order (the sort is stable).
void sort_for_reading(std::vector<ProjectSound>& sounds) {
  std::stable_sort(sounds.begin(), sounds.end(), [](const ProjectSound& a, const ProjectSound& b) {
    return std::tie(a.row.track, a.row.position) < std::tie(b.row.track, b.row.position);
  });
}

// Without CountTakes (older than any REAPER the extension meets) an item counts as one take.
int take_count(MediaItem* item) {
  const auto count = api::optional_host().CountTakes;
  return count != nullptr ? count(item) : 1;
}

}  // namespace

std::vector<OpenProject> open_projects() {
  const api::HostApi& host = api::host();
  std::vector<OpenProject> out;
  std::vector<char> buffer(kPathBuffer);
  for (int index = 0; index < kMaxProjects; ++index) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    ReaProject* project = host.EnumProjects(index, buffer.data(), kPathBuffer);
    if (project == nullptr) break;
    const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
    std::string file = nul == buffer.end() ? std::string()
                                           : support::to_valid_utf8({buffer.data(), static_cast<std::size_t>(nul - buffer.begin())});
    out.push_back({project, std::move(file)});
  }
  return out;
}

std::string take_id(MediaItem* item, MediaItem_Take* take) {
  if (take == nullptr) return {};
  if (std::string own = api::take_string(take, kIdKey); !own.empty()) return own;
  return take_count(item) == 1 ? api::item_string(item, kIdKey) : std::string();
}

std::string item_id(MediaItem* item) {
  if (take_count(item) <= 0) return api::item_string(item, kIdKey);
  return take_id(item, api::host().GetActiveTake(item));
}

std::vector<ProjectSound> project_sounds(ReaProject* project) {
  const api::HostApi& host = api::host();
  std::vector<ProjectSound> sounds;
  const int count = host.CountMediaItems(project);
  for (int i = 0; i < count; ++i) {
    MediaItem* item = host.GetMediaItem(project, i);
    if (item == nullptr) continue;
    if (std::string id = item_id(item); !id.empty()) sounds.push_back(sound_of(item, std::move(id)));
  }
  sort_for_reading(sounds);
  return sounds;
}

TakeFile take_file(MediaItem_Take* take) {
  const api::HostApi& host = api::host();
  TakeFile out;
  PCM_source* source = host.GetMediaItemTake_Source(take);
  for (int layer = 0; layer < kMaxSourceLayers && source != nullptr; ++layer) {
    PCM_source* parent = host.GetMediaSourceParent(source);
    if (parent != nullptr) out.wrapped = true;
    // A section or reversal may carry its file's name itself or leave it to its parent.
    if (std::string file = api::source_file_name(source); !file.empty()) {
      out.file = std::move(file);
      return out;
    }
    source = parent;
  }
  return out;
}

std::vector<IdTake> takes_with_ids(ReaProject* project, const std::set<std::string, std::less<>>& ids) {
  const api::HostApi& host = api::host();
  const api::HostApiOptional& optional = api::optional_host();
  const bool all_takes = optional.CountTakes != nullptr && optional.GetTake != nullptr;
  std::vector<IdTake> out;
  const int count = host.CountMediaItems(project);
  for (int i = 0; i < count; ++i) {
    MediaItem* item = host.GetMediaItem(project, i);
    if (item == nullptr) continue;
    // Without CountTakes/GetTake only the active take can be reached.
    std::vector<MediaItem_Take*> takes;
    if (all_takes) {
      const int n = optional.CountTakes(item);
      for (int t = 0; t < n; ++t) takes.push_back(optional.GetTake(item, t));
    } else {
      takes.push_back(host.GetActiveTake(item));
    }
    for (MediaItem_Take* take : takes) {
      std::string id = take_id(item, take);
      if (id.empty() || !ids.contains(id)) continue;
      out.push_back({item, take, std::move(id), take_file(take)});
    }
  }
  return out;
}

std::vector<ProjectSound> select_sounds(ReaProject* project, const std::string& id) {
  const api::HostApi& host = api::host();
  std::vector<ProjectSound> sounds = project_sounds(project);
  if (!id.empty()) std::erase_if(sounds, [&](const ProjectSound& s) { return s.row.id != id; });
  if (sounds.empty()) return sounds;
  host.PreventUIRefresh(1);
  host.SelectAllMediaItems(project, false);
  for (const ProjectSound& sound : sounds) host.SetMediaItemSelected(sound.item, true);
  host.PreventUIRefresh(-1);
  host.UpdateArrange();
  return sounds;
}

}  // namespace tavrel::usage
