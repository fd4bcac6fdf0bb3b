#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "protocol/request_reader.h"

namespace tavrel::protocol {

// Runs the named operation on the whole request object and returns its answer text.
using Dispatcher = std::function<std::string(const std::string& op, nlohmann::json request)>;

// One request line to one answer text: JSON, an object, "v" = 1, "op", then the dispatcher.
// Never fails: every problem becomes an error answer. parsed, when given, is called once the
// line has been read and is no longer looked at (the caller may let go of it then).
std::string handle_request(std::string_view line, const Dispatcher& dispatch, const std::function<void()>& parsed = {});

// The same for the connection: the request as read_request reads it, a send's items apart.
// valid_utf8 as for read_request.
using RequestDispatcher = std::function<std::string(const std::string& op, Request request)>;
std::string handle_line(std::string_view line, const RequestDispatcher& dispatch, bool valid_utf8 = false,
                        const std::function<void()>& parsed = {});

}  // namespace tavrel::protocol
