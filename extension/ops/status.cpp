#include "ops/status.h"

#include "api/host_api.h"
#include "core/state.h"
#include "ops/dispatch.h"
#include "support/clock.h"

namespace tavrel::ops {
using namespace core;

std::string status_text() {
  // Each value under its own lock, one after the other.
  const std::string error = api::api_error();
  const std::optional<std::string> problem = endpoint_problem();
  return status_line(error, problem, last_contact(), support::unix_seconds_now());
}

}  // namespace tavrel::ops
