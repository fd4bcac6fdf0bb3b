#include "support/log_format.h"

#include <fmt/format.h>

namespace tavrel::support {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string format_log_time(std::int64_t filetime_100ns) {
  constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
  if (filetime_100ns < kUnixEpochAsFiletime) return "0.000";
  const double seconds = static_cast<double>(filetime_100ns - kUnixEpochAsFiletime) / 1e7;
  return fmt::format("{:.3f}", seconds);
}

std::string format_log_entry(std::string_view time, std::string_view message) {
  return fmt::format("[reaper_tavrel {}] {}\n", time, message);
}

std::string log_folder_name(std::string_view sock_variable) {
  if (sock_variable.empty()) return "tavrel-reaper";
  return fmt::format("tavrel-reaper-{:016x}", fnv1a64(sock_variable));
}

}  // namespace tavrel::support
