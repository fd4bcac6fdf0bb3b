#pragma once
// The native floor's walk over a parsed "send" request, shared by simdjson_yardstick and the
// native json_bench.
#include <simdjson.h>

#include <cstddef>

namespace tavrel::bench {

// What the extension reads of the payload, summed so that nothing is skipped.
inline std::size_t simdjson_walk(const simdjson::dom::element& root) {
  std::size_t touched = 0;
  const simdjson::dom::element payload = root["payload"];
  for (const simdjson::dom::element item : payload["items"].get_array()) {
    for (const auto field : item.get_object()) {
      const simdjson::dom::element value = field.value;
      if (field.key == "segments") {
        for (const simdjson::dom::element segment : value.get_array()) {
          for (const auto bound : segment.get_object()) touched += bound.value.get_double().value() > 0;
        }
      } else if (value.is_string()) {
        touched += value.get_string().value().size();
      } else if (value.is_number()) {
        touched += value.get_double().value() > 0;
      }
    }
  }
  for (const auto option : payload["options"].get_object()) touched += option.key.size();
  return touched;
}

}  // namespace tavrel::bench
