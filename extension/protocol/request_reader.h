#pragma once
// Reading a request line as the connection does. The largest requests are a "send" whose
// payload.items is nearly all of the bytes; a value tree of those items costs many times the
// request in memory and most of the time. So the elements of payload.items are read with
// read_item as they are scanned, one at a time, and only the rest of the request becomes a value
// tree, with payload.items an empty array in it.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_reader.h"
#include "protocol/send_model.h"

namespace tavrel::protocol {

struct Request {
  nlohmann::json tree;  // the request object, or any JSON value
  // The elements of payload.items, read; nothing = they are in the tree.
  std::optional<place::ReadItems> send_items;
  OversizedIntegers oversized;  // as read_json notes them
};

// Answers exactly as read_json does: the same tree (but for payload.items when send_items holds
// them), the same oversized integers, the same errors. Anything unusual (a duplicate "payload"
// or "items", a request that is not a "send", a number too small for a double, invalid text)
// is read by read_json alone. valid_utf8: the caller has checked already that the text is valid
// UTF-8 (the connection checks every line), so it is not checked again.
std::expected<Request, std::string> read_request(std::string_view text, bool valid_utf8 = false);

}  // namespace tavrel::protocol
