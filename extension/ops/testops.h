#pragma once
// Pipe operations for automated checks, reachable only in test mode: prepare a project,
// insert, select and change items, run a command, and read a snapshot of the project.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/json_reader.h"

namespace tavrel::ops {

// Main thread, inside the test operation's job: the answer text for the whole request, whose
// integers too large for the tree come beside it.
std::string run_test_op(const nlohmann::json& request, const protocol::OversizedIntegers& oversized = {});

// A menu's items in position order ("id", "text" ("-" for a separator), "sub"), submenus
// followed three levels deep from depth 0.
nlohmann::json menu_dump(HMENU menu, int depth);

// The project as the test operations report it.
nlohmann::json state_snapshot();

}  // namespace tavrel::ops
