// The "send" payload readers on any JSON text: the payload as a whole, each item on its own,
// and the options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "protocol/json_reader.h"
#include "send_checks.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = protocol::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const auto& payload = *parsed;

  // Any value may stand where an item or the options are expected.
  if (const auto item = place::read_item(payload)) {
    fuzz::check_item(*item);
  } else {
    fuzz::check_failure(item.error());
  }
  fuzz::check_options(place::read_options(&payload));
  FUZZ_CHECK(place::read_options(nullptr) == place::SendOptions{});

  const auto request = place::read_send_payload(payload);
  const auto items = payload.is_object() ? payload.find("items") : payload.end();
  const bool has_items = payload.is_object() && items != payload.end() && items->is_array();
  // With items, only a folder the options name with a NUL refuses the request.
  const auto options = payload.is_object() ? payload.find("options") : payload.end();
  const auto* options_value = options != payload.end() ? &*options : nullptr;
  const auto refused = place::refused_folders(place::read_options(options_value));
  const auto mode = place::read_mode(options_value);
  FUZZ_CHECK(request.has_value() == (has_items && !refused && mode.has_value()));
  if (!request) {
    FUZZ_CHECK(request.error() == (!has_items ? std::string(place::kItemsNotArray) : refused ? *refused : mode.error()));
    return 0;
  }
  FUZZ_CHECK(request->options.mode == *mode);
  fuzz::check_request(*request, items->size());

  // The payload reader keeps each item's own reading, in order.
  std::size_t read = 0, failed = 0;
  for (const auto& element : *items) {
    if (const auto item = place::read_item(element)) {
      FUZZ_CHECK(read < request->items.size() && request->items[read] == *item);
      ++read;
    } else {
      FUZZ_CHECK(failed < request->failed.size() && request->failed[failed] == item.error());
      ++failed;
    }
  }
  FUZZ_CHECK(request->options == place::read_options(options == payload.end() ? nullptr : &*options));
  return 0;
}
