// The request path up to dispatch: one line of bytes in, one answer out. A recording
// dispatcher sees what the envelope lets through and runs the first stage of dispatch and
// the payload readers on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "protocol/envelope.h"
#include "protocol/json_reader.h"
#include "protocol/op_request.h"
#include "protocol/request_reader.h"
#include "send_checks.h"
#include "support/utf8.h"

namespace {

using namespace tavrel;

constexpr std::string_view kDispatched = R"({"ok":true,"recorded":true})";

void after_dispatch(const std::string& op, auto request) {
  auto parsed = protocol::parse_op_request(op, std::move(request));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return;
  }
  if (const auto* send = std::get_if<protocol::SendRequestEnvelope>(&*parsed)) {
    FUZZ_CHECK(send->payload.is_object());
    const auto read = place::read_send_payload(send->payload);
    const auto items = send->payload.find("items");
    const auto options = send->payload.find("options");
    const auto refused =
        place::refused_folders(place::read_options(options != send->payload.end() ? &*options : nullptr));
    const auto mode = place::read_mode(options != send->payload.end() ? &*options : nullptr);
    FUZZ_CHECK(read.has_value() == (items != send->payload.end() && items->is_array() && !refused && mode));
    if (read) fuzz::check_request(*read, items->size());
  } else if (const auto* arm = std::get_if<protocol::DropArmRequest>(&*parsed)) {
    if (arm->arm) FUZZ_CHECK(protocol::is_valid_arm_name(*arm->arm));
    if (arm->items) {
      FUZZ_CHECK(arm->items->is_array());
      for (const auto& element : *arm->items) {
        if (const auto item = place::read_item(element)) {
          fuzz::check_item(*item);
        } else {
          fuzz::check_failure(item.error());
        }
      }
    }
    fuzz::check_options(place::read_options(arm->options ? &*arm->options : nullptr));
  } else if (const auto* relink = std::get_if<protocol::RelinkRequest>(&*parsed)) {
    for (const auto& pair : relink->pairs) FUZZ_CHECK(!pair.id.empty());
    fuzz::check_options(place::read_options(relink->options ? &*relink->options : nullptr));
  } else if (const auto* show = std::get_if<protocol::ShowInProjectRequest>(&*parsed)) {
    FUZZ_CHECK(!show->id.empty());
  }
}

// The connection reads a send's items while parsing and the rest as a tree; whatever it is given,
// it must judge it exactly as reading the whole text into a tree does.
void same_as_the_tree(std::string_view line) {
  protocol::OversizedIntegers tree_oversized;
  const auto tree = protocol::read_json(line, &tree_oversized);
  const auto fast = protocol::read_request(line);
  // The connection checks a line's UTF-8 first and tells the reader so.
  if (support::is_valid_utf8(line)) {
    const auto trusted = protocol::read_request(line, /*valid_utf8=*/true);
    FUZZ_CHECK(trusted.has_value() == fast.has_value());
    FUZZ_CHECK(fast ? trusted->tree == fast->tree && trusted->send_items == fast->send_items &&
                          trusted->oversized == fast->oversized
                    : trusted.error() == fast.error());
  }
  FUZZ_CHECK(tree.has_value() == fast.has_value());
  if (!tree) {
    FUZZ_CHECK(tree.error() == fast.error());
    return;
  }
  FUZZ_CHECK(tree_oversized == fast->oversized);
  if (!fast->send_items) {
    FUZZ_CHECK(fast->tree == *tree);
    return;
  }
  // The items were read on the way: the tree holds an empty array in their place.
  auto without_items = *tree;
  const auto& items = (*tree)["payload"]["items"];
  FUZZ_CHECK(items.is_array() && items.size() == fast->send_items->size());
  without_items["payload"]["items"] = nlohmann::json::array();
  FUZZ_CHECK(fast->tree == without_items);
  place::ReadItems read;
  for (const auto& element : items) read.add(place::read_item(element));
  FUZZ_CHECK(read == *fast->send_items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  same_as_the_tree(line);
  int calls = 0;
  const protocol::Dispatcher dispatcher = [&](const std::string& op, auto request) {
    ++calls;
    // Only an object with "v" exactly 1 and a string "op" reaches dispatch, whole.
    FUZZ_CHECK(request.is_object());
    const auto v = request.find("v");
    FUZZ_CHECK(v != request.end() && v->is_number_integer() && *v == 1);
    const auto name = request.find("op");
    FUZZ_CHECK(name != request.end() && name->is_string() && *name == op);
    after_dispatch(op, std::move(request));
    return std::string(kDispatched);
  };
  const std::string answer = protocol::handle_request(line, dispatcher);

  FUZZ_CHECK(calls <= 1);
  if (calls == 1) {
    FUZZ_CHECK(answer == kDispatched);
    return 0;
  }
  // Otherwise one line of valid JSON: an error answer the peer can read.
  FUZZ_CHECK(answer.find('\n') == std::string::npos);
  FUZZ_CHECK(support::is_valid_utf8(answer));
  const auto value = protocol::read_json(answer);
  FUZZ_CHECK(value && value->is_object() && value->size() == 3);
  FUZZ_CHECK(value->value("ok", true) == false);
  const std::string code = value->value("code", std::string());
  FUZZ_CHECK(code == "bad_request" || code == "unsupported_version");
  FUZZ_CHECK(!value->value("message", std::string()).empty());
  return 0;
}
