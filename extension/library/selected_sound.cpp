/*
 * Turns the current selection into one file path, or into the message to show the user. The checks
 * go from item to take to source, each one guarding the host calls after it. The chain of parent
 * sources is then climbed to its root, which supplies both the handle and the path.
 */
#include "library/selected_sound.h"

#include "api/host_api.h"
#include "api/host_text.h"

namespace tavrel::library {

std::expected<SelectedSound, std::string> resolve_selected_sound() {
  const api::HostApi& host = api::host();
  const int count = host.CountSelectedMediaItems(nullptr);
  if (count == 0) return std::unexpected("Select an item first.");
  if (count > 1) return std::unexpected("Select exactly one item.");

  SelectedSound sound;
  sound.item = host.GetSelectedMediaItem(nullptr, 0);
  if (sound.item == nullptr) return std::unexpected("Select an audio take.");
  sound.take = host.GetActiveTake(sound.item);
  if (sound.take == nullptr || host.TakeIsMIDI(sound.take)) return std::unexpected("Select an audio take.");
  PCM_source* source = host.GetMediaItemTake_Source(sound.take);
  if (source == nullptr) return std::unexpected("The source file path cannot be passed to Tavrel.");

  // Sections (and reversals) wrap the file source; their offsets add up.
  while (PCM_source* parent = host.GetMediaSourceParent(source)) {
    // Declared afresh for each layer, so that nothing carries over from the one before.
    double offset = 0;
    double length = 0;
    bool reversed = false;
    if (host.PCM_Source_GetSectionInfo(source, &offset, &length, &reversed)) sound.section_offset += offset;
    // One reversed layer is enough; a second does not cancel the first.
    if (reversed) sound.reversed = true;
    source = parent;
  }
  sound.source = source;
  // Empty also when the name does not fit the buffer.
  sound.path = api::source_file_name(source);
  if (sound.path.empty()) return std::unexpected("The source file path cannot be passed to Tavrel.");
  return sound;
}

}  // namespace tavrel::library
