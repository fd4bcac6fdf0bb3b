#include "core/entry.h"

namespace tavrel::core {

// The tag names how unexpected failures are handled: caught at every boundary, logged,
// and the host goes on.
const char* build_info() noexcept { return "REAPER_TAVREL_BUILD v0.7.4 failures=caught"; }

}  // namespace tavrel::core
