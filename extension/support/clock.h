#pragma once
// The clocks every timed rule reads. Tests replace them (Wine's clocks are finer than
// Windows', so nothing may depend on how long a real wait took).
#include <chrono>
#include <cstdint>

namespace tavrel::support {

using Instant = std::chrono::steady_clock::time_point;

Instant monotonic_now();

// 1970-01-01 00:00 UTC as a Windows file time.
inline constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;

// The system clock as a Windows file time: 100-nanosecond units since 1601-01-01 UTC.
std::int64_t system_time_100ns();

// Unix time in whole seconds, 0 when the clock reads earlier than 1970.
std::int64_t unix_seconds_now();

// Waits for about the given time (retry loops; a fake clock's sleeper just moves the clock).
void sleep_for(std::chrono::milliseconds duration);

using MonotonicSource = Instant (*)();
using SystemSource = std::int64_t (*)();
using Sleeper = void (*)(std::chrono::milliseconds);

// nullptr restores the real clock or sleep.
void set_monotonic_source(MonotonicSource source);
void set_system_source(SystemSource source);
void set_sleeper(Sleeper sleeper);

}  // namespace tavrel::support
