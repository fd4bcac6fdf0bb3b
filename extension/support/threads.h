#pragma once
#include <windows.h>

#include <expected>
#include <functional>
#include <string>

namespace tavrel::support {

// Starts a thread with the default stack size, gives it a description where the system
// has SetThreadDescription, and closes its handle at once (threads are never joined).
// An exception that escapes the body is logged, never allowed to end the process.
std::expected<void, DWORD> start_thread(std::wstring description, std::move_only_function<void()> body);

// The same on a long-lived worker thread: an idle one, or a new one when every worker is busy
// (each job runs at once, never behind another). A worker takes the job's description while it
// runs it. Fails only when a new thread was needed and none could be started.
std::expected<void, DWORD> run_on_worker(std::wstring description, std::move_only_function<void()> body);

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
