#include <fmt/format.h>

#include "ops/status.h"

namespace tavrel::ops {

std::string status_line(const std::string& api_error, const std::optional<std::string>& endpoint_problem,
                        std::int64_t last_contact, std::int64_t now) {
  if (!api_error.empty()) return "Tavrel: requires a newer REAPER";
  if (endpoint_problem) return fmt::format("Tavrel: not connected ({})", *endpoint_problem);
  // A clock behind the last contact counts as no time passed.
  const std::int64_t passed = now > last_contact ? now - last_contact : 0;
  if (last_contact == 0 || (now > 0 && passed > kConnectedFor)) return "Tavrel: not connected";
  return "Tavrel: connected";
}

}  // namespace tavrel::ops
