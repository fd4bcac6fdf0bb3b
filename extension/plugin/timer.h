#pragma once

namespace tavrel::plugin {

// Registered as REAPER's "timer": picks up queued jobs even without the message window.
void timer_tick();

}  // namespace tavrel::plugin
