/*
 * Checks the one-line status text built from an API error, a host problem, the last contact time
 * and the current time. One table drives a single loop. An API error wins over a problem, and a
 * problem over contact age.
 */
#include <gtest/gtest.h>

#include "ops/status.h"

namespace tavrel::ops {
namespace {

TEST(StatusLine, FollowsTheHostTheEndpointAndTheLastContact) {
  constexpr std::int64_t t = 1'800'000'000;
  struct Case {
    std::string api_error;
    std::optional<std::string> problem;
    std::int64_t last_contact;
    std::int64_t now;
    std::string line;
  };
  // Contact counts as live up to and including 90 seconds: t + 90 still reads connected, t + 91
  // does not. A last contact of 0 reads not connected.
  const Case cases[] = {
      {"missing TakeFX_GetOffline", "elevated", t, t, "Tavrel: requires a newer REAPER"},
      {"", "REAPER is running as administrator (start it normally to use Tavrel)", t, t,
       "Tavrel: not connected (REAPER is running as administrator (start it normally to use Tavrel))"},
      {"", std::nullopt, 0, t, "Tavrel: not connected"},
      {"", std::nullopt, t, t, "Tavrel: connected"},
      {"", std::nullopt, t, t + 90, "Tavrel: connected"},
      {"", std::nullopt, t, t + 91, "Tavrel: not connected"},
      {"", std::nullopt, t, t - 500, "Tavrel: connected"},  // a clock behind the contact: no time passed
      {"", std::nullopt, t, 0, "Tavrel: connected"},        // a clock before 1970 reads 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_line(c.api_error, c.problem, c.last_contact, c.now), c.line) << c.now - c.last_contact;
  }
}

}  // namespace
}  // namespace tavrel::ops
