#include "support/win_path.h"

#include <algorithm>

#include "support/utf8.h"

namespace tavrel::support {

bool longer_than_a_windows_path(std::string_view text) {
  // A UTF-16 unit takes at least one UTF-8 byte: only long texts need counting.
  return text.size() > kMaxPathUnits && utf16_length(text) > kMaxPathUnits;
}

std::string path_in_text(std::string_view path) {
  // Characters start at the bytes that are no UTF-8 continuation byte.
  const auto starts_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  if (path.size() <= kPathInTextMax ||
      static_cast<std::size_t>(std::ranges::count_if(path, starts_character)) <= kPathInTextMax) {
    return std::string(path);
  }
  const std::size_t keep = kPathInTextMax / 2;
  std::size_t head = 0;  // just past the first `keep` characters
  for (std::size_t seen = 0; head < path.size(); ++head) {
    if (starts_character(path[head]) && seen++ == keep) break;
  }
  std::size_t tail = path.size();  // at the start of the last `keep` characters
  for (std::size_t seen = 0; seen < keep && tail > 0;) {
    if (starts_character(path[--tail])) ++seen;
  }
  std::string text(path.substr(0, head));
  text += "\u2026";
  text += path.substr(tail);
  return text;
}

namespace {

// Takes the next name up to a separator (or the end) off the front of text, and the one
// separator after it.
std::string_view take_name(std::string_view& text, bool verbatim) {
  const auto end =
      std::find_if(text.begin(), text.end(), [&](char c) { return verbatim ? c == '\\' : is_path_separator(c); });
  const std::string_view name(text.begin(), end);
  text.remove_prefix(name.size());
  if (!text.empty()) text.remove_prefix(1);
  return name;
}

}  // namespace

bool starts_verbatim_unc(std::string_view rest) {
  if (rest.size() < 3 || !(rest.size() == 3 || rest[3] == '\\')) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((rest[i] & ~0x20) != "UNC"[i]) return false;
  }
  return true;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

WindowsPath split_windows_path(std::string_view path) {
  WindowsPath out;
  std::string_view rest;
  bool verbatim = false;

  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    out.has_root = true;
    if (path.starts_with("\\\\?\\")) {
      // Only the exact \\?\ is verbatim; Windows normalises //?/ like a device path.
      verbatim = true;
      rest = path.substr(4);
      if (starts_verbatim_unc(rest)) {
        rest.remove_prefix(std::min<std::size_t>(rest.size(), 4));
        const std::string_view server = take_name(rest, true);
        const std::string_view share = take_name(rest, true);
        out.kind = PathPrefix::VerbatimUnc;
        out.prefix = "\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share);
      } else if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
        out.kind = PathPrefix::VerbatimDisk;
        out.prefix = std::string("\\\\?\\") + rest[0] + ":";
        rest.remove_prefix(2);
      } else {
        out.kind = PathPrefix::Verbatim;
        out.prefix = "\\\\?\\" + std::string(take_name(rest, true));
      }
    } else if (path.size() >= 3 && (path[2] == '.' || path[2] == '?') && (path.size() == 3 || is_path_separator(path[3]))) {
      rest = path.substr(std::min<std::size_t>(path.size(), 4));
      out.kind = PathPrefix::Device;
      out.prefix = "\\\\.\\" + std::string(take_name(rest, false));
    } else {
      rest = path.substr(2);
      const std::string_view server = take_name(rest, false);
      const std::string_view share = take_name(rest, false);
      out.kind = PathPrefix::Unc;
      out.prefix = "\\\\" + std::string(server) + "\\" + std::string(share);
    }
  } else if (starts_with_drive(path)) {
    out.kind = PathPrefix::Disk;
    out.prefix = std::string(1, path[0]) + ":";
    rest = path.substr(2);
    out.has_root = !rest.empty() && is_path_separator(rest[0]);
  } else {
    rest = path;
    out.has_root = !rest.empty() && is_path_separator(rest[0]);
  }

  while (!rest.empty()) {
    const std::string_view name = take_name(rest, verbatim);
    if (name.empty() || (name == "." && !verbatim)) continue;
    out.components.emplace_back(name);
  }
  return out;
}

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) return true;
  return path.size() >= 3 && starts_with_drive(path) && is_path_separator(path[2]);
}

bool same_path(std::string_view a, std::string_view b) { return split_windows_path(a) == split_windows_path(b); }

}  // namespace tavrel::support
