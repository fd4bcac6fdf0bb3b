#include "core/timer.h"

#include "core/main_queue.h"
#include "support/guard.h"
#include "support/log.h"

namespace tavrel::core {

void timer_tick() {
  support::guard([] { drain_main_queue(); }, [](std::string_view) { support::log_line("timer: panic を止めた"); });
}

}  // namespace tavrel::core
