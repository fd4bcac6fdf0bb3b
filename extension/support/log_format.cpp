/*
 * Pure text building for the log: the time stamp, the entry, the folder name, and the escaping of
 * text from outside. Nothing here touches a file or a clock, so the same input gives the same
 * output.
 */
#include "support/log_format.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/utf8.h"

namespace tavrel::support {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would be sign-extended and flip
    // the upper bits of the hash too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string format_log_time(std::int64_t filetime_100ns) {
  constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
  if (filetime_100ns < kUnixEpochAsFiletime) return "0.000";
  // For example, 15,000,000 units past 1970 give "1.500".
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

std::string outside_text(std::string_view text, std::size_t max_bytes) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(std::min(valid.size(), max_bytes) + 32);
  std::size_t i = 0;
  for (; i < valid.size() && out.size() < max_bytes; ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[i + 1]));  // C1 controls, U+0080..U+009F
      ++i;
    } else {
      // A whole character, so that the cut never splits one.
      std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // The lead byte gives the length, which relies on the text being valid UTF-8: 0xC3 is below
      // 0xE0, so two bytes are copied.
      out.append(valid, i, length);
      i += length - 1;
    }
  }
  // The size reported is that of the repaired text before escaping.
  if (i < valid.size()) out += fmt::format("... ({} bytes)", valid.size());
  return out;
}

}  // namespace tavrel::support
