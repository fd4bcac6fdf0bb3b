#pragma once
// Peak building for the takes a send creates: started at once, then advanced in slices of at
// most 8 ms on REAPER's timer so that waveforms appear quickly without freezing REAPER.
// Main thread only.
#include <chrono>
#include <cstddef>
#include <vector>

#include "api/reaper_abi.h"
#include "support/clock.h"

namespace tavrel::peaks {

inline constexpr std::chrono::milliseconds kSlice{8};

void start_peaks(const std::vector<MediaItem_Take*>& takes);

// One timer tick's share of the work: no building step starts at or after deadline (the end of
// the tick's budget, which the queue's jobs may have spent already). A job whose take went away
// (an undo, say) stops; when a later tick finds another take of its file, or the same one back
// after a redo, it starts again.
void advance_peaks(support::Instant deadline);

// At unload: drops every pending job (REAPER is not asked to finish them); returns how many.
std::size_t discard_pending_peaks();

std::size_t pending_peaks();

}  // namespace tavrel::peaks
