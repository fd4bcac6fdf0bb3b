/*
 * Builds the answer from the two constant lists in the header; their sorted order carries over,
 * because the arrays are filled front to back and never reordered.
 */
#include "ops/capabilities.h"

#include <nlohmann/json.hpp>

#include "protocol/answer.h"

namespace tavrel::ops {

std::string capabilities_answer() {
  auto features = nlohmann::json::array();
  for (const std::string_view feature : kFeatures) features.push_back(feature);
  auto operations = nlohmann::json::array();
  for (const std::string_view operation : kOperations) operations.push_back(operation);
  return protocol::write_answer(
      {{"ok", true}, {"result", {{"features", std::move(features)}, {"ops", std::move(operations)}}}});
}

}  // namespace tavrel::ops
