#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/main_queue.h"
#include "protocol/request_reader.h"

namespace tavrel::ops {

// Checks the operation's members, records the contact and runs it; returns the answer text.
std::string dispatch_op(const std::string& op, nlohmann::json request);
// The same for a request as read_request read it (a send's items read already).
std::string dispatch_request(const std::string& op, protocol::Request request);

// Unix seconds of the last request that passed the member checks; 0 = never.
std::int64_t last_contact();

// The answer for a main-thread reply that carries no result. A job that failed is answered
// like any failure inside a request: internal, "internal error: <text>".
std::string reply_error_answer(core::ReplyKind kind, std::string_view failure = {});

}  // namespace tavrel::ops
