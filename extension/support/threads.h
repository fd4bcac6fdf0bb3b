#pragma once
#include <windows.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tavrel::support {

// Starts a thread with the default stack size, gives it a description where the system
// has SetThreadDescription, and closes its handle at once (threads are never joined).
// An exception that escapes the body is logged, never allowed to end the process.
std::expected<void, DWORD> start_thread(std::wstring description, std::move_only_function<void()> body);

// The most workers run_on_worker starts. They live until the process ends.
inline constexpr std::size_t kMaxWorkers = 8;

// The same on one of a bounded pool of long-lived workers: an idle one, a new one while there
// are fewer than kMaxWorkers, else the first to come free (jobs wait in a queue, in order). A
// worker takes the job's description while it runs it. Fails only when there is no worker and
// none could be started.
std::expected<void, DWORD> run_on_worker(std::wstring description, std::move_only_function<void()> body);

// How many workers have been started; for tests.
std::size_t worker_count();

// Holds a slim reader/writer lock exclusively for its lifetime. The system's lock and condition
// variable stand in for the C++ ones where a thread wakes another: this toolchain builds those
// on semaphores, and under Wine one wake through them took 0.15 to 0.5 ms against ~25 us.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK& lock_;
};

// Names the calling thread for debuggers and crash dumps.
void describe_current_thread(const std::wstring& description);

}  // namespace tavrel::support
