#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "protocol/envelope.h"
#include "protocol/request_reader.h"
#include "support/handles.h"

namespace tavrel::protocol {

inline constexpr std::size_t kMaxRequestBytes = 33'554'432;  // 32 MiB
// The most one read takes from the pipe: what the pipe itself buffers (the endpoint's 64 KiB).
inline constexpr std::size_t kReadChunk = 65536;

// The answer must be taken by the client within this time (write and flush), like the
// request's 5 s; a client that never reads is cut off.
inline constexpr std::chrono::seconds kAnswerDeadline{5};

// Requests being read and parsed share this many bytes over all connections: two requests of
// the largest size at once. The budget is given back once a request is parsed, so that one that
// copies or waits for a drop holds none of it. A connection that finds no room waits up to
// kBudgetWait, then ends without an answer.
inline constexpr std::size_t kRequestBudgetBytes = 2 * kMaxRequestBytes;
inline constexpr std::chrono::seconds kBudgetWait{30};
// The first bytes of every request need no budget, so that a small request (a "hello", a
// "drop_copies" poll) never waits behind big ones; at most 64 connections hold them at once.
inline constexpr std::size_t kBytesWithoutBudget = 65536;

// What answers a request once it is read: the operations, handed over by the plug-in before the
// endpoint starts. Until then every request is answered internal.
using OperationsFn = std::string (*)(const std::string& op, Request request);
void set_operations(OperationsFn operations);

// The body of a connection thread: one request line in (5 s to start arriving), one answer
// line out, then the pipe is closed. Owns the connected handle. The dispatcher is the
// operations set above; tests give another one. client_left: the client wrote and closed its
// end before the server connected; what it wrote still runs, but no answer is written, since
// the pipe would keep it until the answer deadline.
void serve_connection(support::UniqueFile pipe, bool client_left = false);
void serve_connection(support::UniqueFile pipe, const Dispatcher& dispatch);

// Seams for tests; zero restores the default.
void set_answer_deadline(std::chrono::milliseconds after);
void set_request_budget(std::size_t bytes);
std::size_t request_budget_in_use();

}  // namespace tavrel::protocol
