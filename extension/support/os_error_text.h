#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::support {

// The system's message for an error code, shaped the one way every text of ours shows it:
// "<message> (os error <code>)". The trailing line break the system adds is dropped.
std::string shape_os_error(std::string_view system_message, std::uint32_t code);

}  // namespace tavrel::support
