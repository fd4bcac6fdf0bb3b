#pragma once
// A take that plays, and loops, only a part of its file: REAPER's section source, what "Item
// properties: Loop section of audio item source" makes. Main thread only.
#include "api/reaper_abi.h"

namespace tavrel::place {

// Makes the take_index-th take of the item play [start, start + length) source seconds of its
// file as a section that repeats at its own end with no crossfade. REAPER makes the item's takes
// anew; the take that plays the section, or nullptr when REAPER could not (the item then is as
// it was).
MediaItem_Take* play_section(MediaItem* item, int take_index, double start, double length);

}  // namespace tavrel::place
