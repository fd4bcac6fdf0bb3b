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

// Names the calling thread for debuggers and crash dumps.
void describe_current_thread(const std::wstring& description);

}  // namespace tavrel::support
