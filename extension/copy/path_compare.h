#pragma once
// Whether two paths name the same file, or one folder lies inside another, on text alone.
// The file system's part (links, letter case on disk) is in copies.h; this is the rest.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::copy {

// Full Unicode lower-casing, one code point at a time (U+0130 becomes "i" + U+0307; no
// final-sigma rule). Invalid UTF-8 is replaced with U+FFFD first.
std::string unicode_lower(std::string_view text);

// Drops "." and lets ".." remove the last name collected so far; at the root it removes
// nothing, and a relative path keeps a ".." that has nothing before it. The prefix stays as
// written; names are joined with backslashes.
std::string lexical_resolve(std::string_view path);

// The prefix (drive, share, device or \\?\ form, each spelt one way: C:, \\server\share,
// \\.\name for //?/ and \\.\ alike, \\?\name, \\?\UNC\server\share), the root as "\", then "."
// (only leading a relative path), ".." and the names; all lower-cased.
std::vector<std::string> comparison_components(std::string_view path);

// Whether folder's components are the leading components of path (equal lists included).
bool components_start_with(const std::vector<std::string>& path, const std::vector<std::string>& folder);

// The parent and last name of a path, for walking up the ancestors. No value when the
// path has no name to take off (a bare prefix or root, or the empty text).
struct ParentAndName {
  std::string parent;
  std::string name;
};
std::optional<ParentAndName> split_last_name(std::string_view path);

// A path's names, for walking up its ancestors without cutting the path up again for each:
// head(k) is the path of its first k names (k = 0: the prefix and root alone, as
// split_last_name would give them), tail(k) the names from the k-th on, joined by backslashes.
class PathNames {
 public:
  explicit PathNames(std::string_view path);
  PathNames(const PathNames&) = delete;  // the names are views into text_
  PathNames& operator=(const PathNames&) = delete;

  std::size_t size() const { return names_.size(); }
  std::string head(std::size_t k) const;
  std::string tail(std::size_t k) const;

 private:
  std::string text_;
  std::string_view prefix_;
  std::size_t missing_separators_ = 0;
  bool has_root_ = false;
  std::vector<std::string_view> names_;
};

// Appends a name with one backslash between, unless the folder already ends in a separator
// or is a bare drive (C: + foo is C:foo, as Windows reads it).
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace tavrel::copy
