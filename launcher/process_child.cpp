#include "launcher/process_child.h"

#include <chrono>

namespace launcher {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

ChildState ProcessChild::read_exit_code() {
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return ChildState::failed(GetLastError());
  return ChildState::ended(code);
}

ChildState ProcessChild::poll() {
  switch (WaitForSingleObject(process_, 0)) {
    case WAIT_OBJECT_0:
      return read_exit_code();
    case WAIT_TIMEOUT:
      return ChildState::running();
    default:
      return ChildState::failed(GetLastError());
  }
}

std::uint32_t ProcessChild::terminate(std::uint32_t exit_code) {
  return TerminateProcess(process_, exit_code) ? 0 : GetLastError();
}

ChildState ProcessChild::wait_until_ended() {
  if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return ChildState::failed(GetLastError());
  return read_exit_code();
}

// Older Windows refuses the flag; the plain sleep below then serves.
PollSleeper::PollSleeper()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}

void PollSleeper::sleep() {
  if (timer_) {
    LARGE_INTEGER due;
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(kPollInterval)
             .count();  // relative, in 100 ns units
    if (SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  Sleep(static_cast<DWORD>(kPollInterval.count()));
  // A coarse system tick can end the sleep early; top it up so polls stay about 10 ms apart.
  if (std::chrono::steady_clock::now() - start < kPollInterval) Sleep(1);
}

}  // namespace launcher
