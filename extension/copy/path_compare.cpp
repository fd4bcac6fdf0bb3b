#include "copy/path_compare.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "copy/lower_table.h"
#include "support/utf8.h"
#include "support/win_path.h"

namespace tavrel::copy {
namespace {

using support::is_path_separator;
using support::starts_verbatim_unc;
using support::starts_with_drive;

// A path cut into its parts, each a view into the text as written.
struct Parts {
  std::string_view prefix;
  // Separators a network prefix lacks at its end (\\server has none before its empty share):
  // written back, so that the root's separator cannot be read as one of them.
  std::size_t missing_separators = 0;
  std::string comparable_prefix;  // the prefix rebuilt with backslashes, one way per kind of path
  bool verbatim = false;          // \\?\ paths: only "\" separates
  bool has_root = false;
  std::vector<std::string_view> names;  // without empty ones; "." and ".." included
};

// Moves past the next name (up to a separator or the end) and the separator after it.
std::string_view take_name(std::string_view& rest, bool verbatim) {
  const auto end =
      std::find_if(rest.begin(), rest.end(), [&](char c) { return verbatim ? c == '\\' : is_path_separator(c); });
  const std::string_view name(rest.begin(), end);
  rest.remove_prefix(name.size());
  return name;
}

// Whether there was one to skip.
bool skip_one_separator(std::string_view& rest, bool verbatim) {
  if (rest.empty() || !(verbatim ? rest[0] == '\\' : is_path_separator(rest[0]))) return false;
  rest.remove_prefix(1);
  return true;
}

Parts split(std::string_view path) {
  Parts out;
  std::string_view rest = path;
  bool implied_root = false;
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    if (path.starts_with("\\\\?\\")) {
      // Only the exact \\?\ is verbatim; Windows normalises //?/ like a device path.
      out.verbatim = true;
      rest.remove_prefix(4);
      if (starts_verbatim_unc(rest)) {
        rest.remove_prefix(3);
        out.missing_separators += skip_one_separator(rest, true) ? 0 : 1;
        const std::string_view server = take_name(rest, true);
        out.missing_separators += skip_one_separator(rest, true) ? 0 : 1;
        const std::string_view share = take_name(rest, true);
        out.comparable_prefix = "\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share);
        implied_root = true;
      } else if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
        out.comparable_prefix = "\\\\?\\" + std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
      } else {
        out.comparable_prefix = "\\\\?\\" + std::string(take_name(rest, true));
      }
    } else if (path.size() >= 3 && (path[2] == '.' || path[2] == '?') && (path.size() == 3 || is_path_separator(path[3]))) {
      rest.remove_prefix(std::min<std::size_t>(rest.size(), 4));
      out.comparable_prefix = "\\\\.\\" + std::string(take_name(rest, false));
    } else {
      rest.remove_prefix(2);
      const std::string_view server = take_name(rest, false);
      out.missing_separators += skip_one_separator(rest, false) ? 0 : 1;
      const std::string_view share = take_name(rest, false);
      out.comparable_prefix = "\\\\" + std::string(server) + "\\" + std::string(share);
      implied_root = true;  // \\server\share and \\server\share\ are the same folder
    }
  } else if (starts_with_drive(path)) {
    rest.remove_prefix(2);
    out.comparable_prefix = std::string(path.substr(0, 2));
  }
  out.prefix = path.substr(0, path.size() - rest.size());
  out.has_root = implied_root || (!rest.empty() && (out.verbatim ? rest[0] == '\\' : is_path_separator(rest[0])));
  while (!rest.empty()) {
    skip_one_separator(rest, out.verbatim);
    const std::string_view name = take_name(rest, out.verbatim);
    if (!name.empty()) out.names.push_back(name);
  }
  return out;
}

// Drops "." and resolves ".." against the names before it.
std::vector<std::string_view> resolved_names(const Parts& parts) {
  std::vector<std::string_view> names;
  for (const std::string_view name : parts.names) {
    if (name == ".") continue;
    if (name == ".." && !names.empty() && names.back() != "..") {
      names.pop_back();
    } else if (name == ".." && parts.has_root) {
      continue;  // nothing above the root
    } else {
      names.push_back(name);
    }
  }
  return names;
}

std::string assemble(const Parts& parts, std::span<const std::string_view> names) {
  std::string out(parts.prefix);
  out.append(parts.missing_separators, '\\');
  // The root's separator is never part of the prefix; a prefix that ends in one has an empty
  // last part (\\server\ with no share), which the root must not fill with the first name.
  if (parts.has_root) out.push_back('\\');
  // A relative path whose first name now looks like a drive (x\..\C:\a) must not become one.
  if (out.empty() && !names.empty() && starts_with_drive(names[0])) out = ".\\";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(names[i]);
  }
  return out;
}

char32_t decode(std::string_view s, std::size_t& i) {  // s is valid UTF-8
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1Fu) : length == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t j = 1; j < length; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3Fu);
  i += length;
  return cp;
}

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  for (const LowerMulti& m : lower_multi()) {
    if (m.code_point != cp) continue;
    for (const char32_t c : m.lower) {
      if (c != 0) support::append_utf8(out, c);
    }
    return;
  }
  const std::span<const LowerRun> runs = lower_runs();
  // The last run starting at or before cp is the only one that can hold it.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), cp, [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (after != runs.begin()) {
    const LowerRun& run = *(after - 1);
    if (cp <= run.last && (cp - run.first) % run.stride == 0) {
      support::append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta));
      return;
    }
  }
  support::append_utf8(out, cp);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string valid = support::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) append_lower(out, decode(valid, i));
  return out;
}

std::string lexical_resolve(std::string_view path) {
  const Parts parts = split(path);
  return assemble(parts, resolved_names(parts));
}

std::vector<std::string> comparison_components(std::string_view path) {
  const Parts parts = split(path);
  std::vector<std::string> out;
  // \\server\share, //server/share and \\server\share\ are one share, \\?\x and //./x one device.
  if (!parts.comparable_prefix.empty()) out.push_back(unicode_lower(parts.comparable_prefix));
  if (parts.has_root) out.emplace_back("\\");
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    const std::string_view name = parts.names[i];
    if (name == "." && !(i == 0 && parts.prefix.empty() && !parts.has_root)) continue;
    out.push_back(unicode_lower(name));
  }
  return out;
}

bool components_start_with(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
  return folder.size() <= path.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

PathNames::PathNames(std::string_view path) : text_(path) {
  const Parts parts = split(text_);
  prefix_ = parts.prefix;
  missing_separators_ = parts.missing_separators;
  has_root_ = parts.has_root;
  names_ = parts.names;
}

std::string PathNames::head(std::size_t k) const {
  Parts parts;
  parts.prefix = prefix_;
  parts.missing_separators = missing_separators_;
  parts.has_root = has_root_;
  return assemble(parts, std::span(names_).first(std::min(k, names_.size())));
}

std::string PathNames::tail(std::size_t k) const {
  std::string out;
  for (std::size_t i = k; i < names_.size(); ++i) {
    if (i > k) out.push_back('\\');
    out.append(names_[i]);
  }
  return out;
}

std::optional<ParentAndName> split_last_name(std::string_view path) {
  const Parts parts = split(path);
  if (parts.names.empty()) return std::nullopt;
  std::vector<std::string_view> names = parts.names;
  std::string name(names.back());
  names.pop_back();
  return ParentAndName{assemble(parts, names), std::move(name)};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  const bool bare_drive = folder.size() == 2 && starts_with_drive(folder);
  const bool ends_in_separator =
      !out.empty() && (split(folder).verbatim ? out.back() == '\\' : is_path_separator(out.back()));
  if (!out.empty() && !bare_drive && !ends_in_separator) out.push_back('\\');
  out.append(name);
  return out;
}

}  // namespace tavrel::copy
