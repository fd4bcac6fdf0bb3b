#pragma once
#include <string>
#include <string_view>

namespace tavrel::copy {

// The n-th name tried for a copy of file_name: the name itself for 1, then "kick (2).wav",
// or "README (2)" and ".hidden (2)" for names without an extension.
std::string candidate_name(std::string_view file_name, int n);

}  // namespace tavrel::copy
