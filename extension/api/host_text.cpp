#include "api/host_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "api/host_api.h"
#include "support/utf8.h"

namespace tavrel::api {
namespace {

constexpr int kPathBuffer = 4096;
constexpr std::size_t kStringBuffer = 65536;

std::string up_to_nul(const std::vector<char>& buffer) {
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  if (nul == buffer.end()) return {};
  return support::to_valid_utf8(std::string_view(buffer.data(), static_cast<std::size_t>(nul - buffer.begin())));
}

std::vector<char> zeroed_copy(std::string_view value) {
  std::vector<char> buffer(std::max(kStringBuffer, value.size() + 1), '\0');
  std::memcpy(buffer.data(), value.data(), value.size());
  return buffer;
}

}  // namespace

std::string source_file_name(PCM_source* source) {
  if (source == nullptr) return {};  // REAPER is never handed a null source
  std::vector<char> buffer(kPathBuffer, '\0');
  host().GetMediaSourceFileName(source, buffer.data(), kPathBuffer);
  return up_to_nul(buffer);
}

std::string project_media_path() {
  std::vector<char> buffer(kPathBuffer, '\0');
  host().GetProjectPathEx(nullptr, buffer.data(), kPathBuffer);
  return up_to_nul(buffer);
}

std::string current_project_file() {
  std::vector<char> buffer(kPathBuffer, '\0');
  host().EnumProjects(-1, buffer.data(), kPathBuffer);
  return up_to_nul(buffer);
}

std::string item_string(MediaItem* item, const char* name, std::size_t capacity) {
  std::vector<char> buffer(std::max(kStringBuffer, capacity), '\0');
  host().GetSetMediaItemInfo_String(item, name, buffer.data(), false);
  return up_to_nul(buffer);
}

std::string take_string(MediaItem_Take* take, const char* name, std::size_t capacity) {
  std::vector<char> buffer(std::max(kStringBuffer, capacity), '\0');
  host().GetSetMediaItemTakeInfo_String(take, name, buffer.data(), false);
  return up_to_nul(buffer);
}

std::string track_name(MediaTrack* track) {
  const auto get = optional_host().GetSetMediaTrackInfo_String;
  if (get == nullptr || track == nullptr) return {};
  std::vector<char> buffer(kStringBuffer, '\0');
  get(track, "P_NAME", buffer.data(), false);
  return up_to_nul(buffer);
}

void set_item_string(MediaItem* item, const char* name, std::string_view value) {
  std::vector<char> buffer = zeroed_copy(value);
  host().GetSetMediaItemInfo_String(item, name, buffer.data(), true);
}

void set_take_string(MediaItem_Take* take, const char* name, std::string_view value) {
  std::vector<char> buffer = zeroed_copy(value);
  host().GetSetMediaItemTakeInfo_String(take, name, buffer.data(), true);
}

int saturating_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int track_index(MediaTrack* track) {
  if (track == nullptr) return 0;
  const int number = saturating_int(host().GetMediaTrackInfo_Value(track, "IP_TRACKNUMBER"));
  return number <= 0 ? 0 : number - 1;
}

}  // namespace tavrel::api
