#include "plugin/timer.h"

#include "core/main_queue.h"
#include "peaks/peaks.h"
#include "support/guard.h"
#include "support/log.h"

namespace tavrel::plugin {
using namespace core;

void timer_tick() {
  support::guard([] { drain_main_queue(); }, [](std::string_view) { support::log_line("timer: panic を止めた"); });
  // After a failure here the jobs taken out for this tick are gone with it. Peaks wait while
  // REAPER renders or loads a project: a take checked at one step may be gone at the next.
  support::guard(
      [] {
        if (project_work_allowed()) peaks::advance_peaks();
      },
      [](std::string_view) { support::log_line("timer: ピーク作成の panic を止めた"); });
}

}  // namespace tavrel::plugin
