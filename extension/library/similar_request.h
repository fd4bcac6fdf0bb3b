#pragma once
// What "Find similar sounds" learned on the main thread, handed to its worker and, when the
// item must be rendered, back to the main thread. The handles are only REAPER's pointers at
// the time of the action: the render job checks them again before using them.
#include <string>

#include "api/reaper_abi.h"

namespace tavrel::library {

struct SimilarRequest {
  std::string launcher;
  std::string path;
  MediaItem* item = nullptr;
  MediaItem_Take* take = nullptr;
  double position = 0;
  double length = 0;  // the item's D_LENGTH
  double start_offset = 0;
  double rate = 1;
  double section_offset = 0;
  double from = 0;  // project seconds
  double to = 0;
  bool cut = false;
  bool trimmed = false;
  bool processed = false;
};

}  // namespace tavrel::library
