#pragma once
#include "library/selected_sound.h"

namespace tavrel::ops {

// Main thread, inside the action: measures the selected item, decides whether it must be
// rendered, finds the launcher, logs the decision and starts the worker. Returns at once.
void decide_find_similar(const library::SelectedSound& sound);

}  // namespace tavrel::ops
