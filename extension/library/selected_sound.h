#pragma once
// The sound behind the one selected item: its file, and how the take's sections lead there.
#include <expected>
#include <string>

#include "api/reaper_abi.h"

namespace tavrel::library {

struct SelectedSound {
  std::string path;  // the innermost source's file name, as REAPER reports it
  MediaItem* item = nullptr;
  MediaItem_Take* take = nullptr;
  PCM_source* source = nullptr;  // the innermost (file) source
  double section_offset = 0;     // summed over every section layer
  bool reversed = false;         // some layer plays reversed
};

// Main thread, with the host complete. Changes and shows nothing; the error is the text for
// the user.
std::expected<SelectedSound, std::string> resolve_selected_sound();

}  // namespace tavrel::library
