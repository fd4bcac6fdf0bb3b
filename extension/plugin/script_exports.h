#pragma once
// The script functions registered with REAPER at load, removed again at unload.
#include <vector>

#include "core/registration.h"

namespace tavrel::plugin {

// For each function: "API_<name>" (other extensions' GetFunc), "APIdef_<name>" (its definition)
// and "APIvararg_<name>" (what scripts call). The values remove themselves.
std::vector<core::Registration> register_script_functions();

}  // namespace tavrel::plugin
