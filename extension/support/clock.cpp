/*
 * Time reads and sleeps go through three atomic function pointers, so a replacement takes effect
 * at the next call from any thread. Each pointer is swapped alone: a fake monotonic clock leaves
 * the system clock and the sleeper as they were.
 */
#include "support/clock.h"

#include <atomic>
#include <thread>

namespace tavrel::support {
namespace {

Instant real_monotonic() { return std::chrono::steady_clock::now(); }

std::int64_t real_system() {
  using hundred_ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto since_1970 = std::chrono::duration_cast<hundred_ns>(std::chrono::system_clock::now().time_since_epoch());
  // Moves the origin from 1970 to 1601: one second after 1970 is 10,000,000 units plus the
  // constant.
  return since_1970.count() + kUnixEpochAsFiletime;
}

void real_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::atomic<MonotonicSource> g_monotonic{&real_monotonic};
std::atomic<Sleeper> g_sleeper{&real_sleep};
std::atomic<SystemSource> g_system{&real_system};

}  // namespace

Instant monotonic_now() { return g_monotonic.load()(); }

std::int64_t system_time_100ns() { return g_system.load()(); }

std::int64_t unix_seconds_now() {
  // Reads through system_time_100ns, so a replaced source counts here too. Fractions are dropped:
  // 19,999,999 units past 1970 give 1.
  const std::int64_t t = system_time_100ns() - kUnixEpochAsFiletime;
  return t < 0 ? 0 : t / 10'000'000;
}

void sleep_for(std::chrono::milliseconds duration) { g_sleeper.load()(duration); }

void set_sleeper(Sleeper sleeper) { g_sleeper.store(sleeper != nullptr ? sleeper : &real_sleep); }

void set_monotonic_source(MonotonicSource source) { g_monotonic.store(source != nullptr ? source : &real_monotonic); }

void set_system_source(SystemSource source) { g_system.store(source != nullptr ? source : &real_system); }

}  // namespace tavrel::support
