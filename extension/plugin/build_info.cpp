#include "plugin/entry.h"
#include "tavrel_version.h"

namespace tavrel::plugin {

// The tag names how unexpected failures are handled: caught at every boundary, logged,
// and the host goes on.
const char* build_info() noexcept { return "REAPER_TAVREL_BUILD v" TAVREL_VERSION_TEXT " failures=caught"; }

}  // namespace tavrel::plugin
