#pragma once
#include <string>
#include <string_view>

namespace tavrel::server {

// "\\.\pipe\tavrel-reaper-<user SID>", the per-user default.
std::string default_pipe_name(std::string_view user_sid);

// The SDDL of the pipe's access list: a protected DACL allowing the user alone.
std::string pipe_sddl(std::string_view user_sid);

}  // namespace tavrel::server
