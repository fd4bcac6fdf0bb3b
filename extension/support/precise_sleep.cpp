/*
 * Waits on one timer made at construction and armed again by each sleep, so an object serves one
 * thread at a time. Without a timer, or if the wait fails, Sleep takes over.
 */
#include "support/precise_sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tavrel::support {

PreciseSleeper::PreciseSleeper()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}

void PreciseSleeper::sleep(std::chrono::microseconds duration) {
  if (timer_) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;  // relative, in 100 ns units
    if (SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  // Rounds up to whole milliseconds: 1,500 µs becomes 2 ms.
  Sleep(static_cast<DWORD>((duration.count() + 999) / 1000));
}

}  // namespace tavrel::support
