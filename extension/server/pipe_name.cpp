/*
 * Turns a user's SID string into that user's pipe name and the matching access list, inserting it
 * unchecked.
 */
#include "server/pipe_name.h"

#include <fmt/format.h>

namespace tavrel::server {

std::string default_pipe_name(std::string_view user_sid) {
  return fmt::format("\\\\.\\pipe\\tavrel-reaper-{}", user_sid);
}

std::string pipe_sddl(std::string_view user_sid) { return fmt::format("D:P(A;;GA;;;{})", user_sid); }

}  // namespace tavrel::server
