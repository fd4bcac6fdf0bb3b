#include "place/section.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/host_api.h"
#include "place/section_chunk.h"
#include "support/log.h"

namespace tavrel::place {
namespace {

constexpr std::size_t kFirstBuffer = 64 * 1024;
constexpr std::size_t kLargestBuffer = 256 * 1024 * 1024;

// The item's whole chunk: a buffer too small makes REAPER fail or cut the text short, so it
// grows until the text ends with the item's closing line.
std::string item_chunk(MediaItem* item) {
  const auto get = api::optional_host().GetItemStateChunk;
  for (std::size_t size = kFirstBuffer; size <= kLargestBuffer; size *= 2) {
    std::vector<char> buffer(size, '\0');
    if (!get(item, buffer.data(), static_cast<int>(size), false)) continue;
    std::string text(buffer.data(), std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin());
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last != std::string::npos && text[last] == '>' && (last == 0 || text[last - 1] == '\n')) return text;
  }
  return {};
}

}  // namespace

// An extension cannot set a section source up itself: PCM_source's methods are C++ of REAPER's
// compiler, which ours does not share. So the item's state chunk is edited, as public scripts
// make sections (code: the take's <SOURCE ...> wrapped in <SOURCE SECTION> with LENGTH, STARTPOS
// and OVERLAP, as ReaTeam's State Chunk Definitions describe it; OVERLAP is the crossfade at the
// loop point, 0 so that the part repeats exactly).
MediaItem_Take* play_section(MediaItem* item, int take_index, double start, double length) {
  const api::HostApiOptional& optional = api::optional_host();
  if (optional.GetItemStateChunk == nullptr || optional.SetItemStateChunk == nullptr) return nullptr;
  const std::string chunk = item_chunk(item);
  if (chunk.empty()) {
    support::log_line("ループ: アイテムのチャンクを読めない");
    return nullptr;
  }
  const auto edited = with_section(chunk, take_index, start, length);
  if (!edited) {
    support::log_fmt("ループ: チャンクを直せない: {}", edited.error());
    return nullptr;
  }
  if (!optional.SetItemStateChunk(item, edited->c_str(), false)) {
    support::log_line("ループ: SetItemStateChunk に失敗");
    return nullptr;
  }
  // The chunk made the takes anew.
  if (optional.GetTake != nullptr) return optional.GetTake(item, take_index);
  return take_index == 0 ? api::host().GetActiveTake(item) : nullptr;
}

}  // namespace tavrel::place
