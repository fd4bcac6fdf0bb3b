#pragma once
// The per-user named pipe: opened once at load, secured to the current user, always one
// instance waiting for a client, each client served on a thread of its own.
#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavrel::server {

inline constexpr std::string_view kElevatedText =
    "REAPER is running as administrator (start it normally to use Tavrel)";
inline constexpr std::chrono::seconds kRetryFor{10};
inline constexpr std::chrono::milliseconds kRetryStep{500};
// At most this many clients are served at once: the accept loop waits for one to end before it
// connects the next. A client that says nothing is still cut off after 5 s.
inline constexpr long kMaxConnections = 64;

// At load: the elevation check, then the first instance (or the retry thread).
void start_endpoint(const std::string& pipe_name);

// Builds the descriptor, creates the first instance and starts the accept thread.
std::expected<void, DWORD> open_endpoint(const std::string& pipe_name);

// Set the first time an open succeeds.
std::optional<std::string> listening_pipe_name();

// Seams for what Wine does not do like Windows: the first-instance flag is not enforced
// there, and every Wine process reads as elevated.
using CreateNamedPipeFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES);
void set_first_instance_creator(CreateNamedPipeFn create);  // nullptr restores CreateNamedPipeW
using ElevationSource = std::expected<bool, DWORD> (*)();
void set_elevation_source(ElevationSource source);  // nullptr restores the token query

// Seams for the accept loop's failure branches, which Wine cannot be made to take on demand.
void set_next_instance_creator(CreateNamedPipeFn create);  // nullptr restores CreateNamedPipeW
using ConnectFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
void set_connect(ConnectFn connect);  // nullptr restores ConnectNamedPipe
using ThreadStarter = std::expected<void, DWORD> (*)(std::wstring, std::move_only_function<void()>);
void set_thread_starter(ThreadStarter start);  // nullptr restores support::start_thread

}  // namespace tavrel::server
