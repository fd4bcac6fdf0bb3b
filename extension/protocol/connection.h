#pragma once
#include "protocol/envelope.h"
#include "support/handles.h"

namespace tavrel::protocol {

inline constexpr std::size_t kMaxRequestBytes = 33'554'432;  // 32 MiB
inline constexpr std::size_t kReadChunk = 8192;

// The body of a connection thread: one request line in (5 s to start arriving), one answer
// line out, then the pipe is closed. Owns the connected handle. The dispatcher is the
// operation dispatch; tests give another one.
void serve_connection(support::UniqueFile pipe);
void serve_connection(support::UniqueFile pipe, const Dispatcher& dispatch);

}  // namespace tavrel::protocol
