#include "plugin/timer.h"

#include "core/main_queue.h"
#include "peaks/peaks.h"
#include "support/clock.h"
#include "support/guard.h"
#include "support/log.h"

namespace tavrel::plugin {
using namespace core;

void timer_tick() {
  // The queue's jobs and the peak slices share one tick's budget: peaks get what the jobs left.
  const support::Instant deadline = support::monotonic_now() + peaks::kSlice;
  support::guard([] { drain_main_queue(); }, [](std::string_view) { support::log_line("timer: panic を止めた"); });
  // After a failure here the jobs taken out for this tick are gone with it. Peaks wait while
  // REAPER renders or loads a project: a take checked at one step may be gone at the next.
  support::guard(
      [deadline] {
        if (project_work_allowed()) peaks::advance_peaks(deadline);
      },
      [](std::string_view) { support::log_line("timer: ピーク作成の panic を止めた"); });
}

}  // namespace tavrel::plugin
