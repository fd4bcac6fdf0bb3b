#pragma once
// Windows path logic on text alone: what counts as absolute, and whether two spellings name
// the same path lexically. Nothing here touches the file system.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::support {

// The longest path Windows takes, in UTF-16 units (with the \\?\ prefix).
inline constexpr std::size_t kMaxPathUnits = 32'767;
// Whether valid UTF-8 text is longer than that: no such path can name a file or folder.
bool longer_than_a_windows_path(std::string_view text);

// A path as a text about a failure names it: whole up to kPathInTextMax characters, a longer one
// (a text per sound would repeat it for every sound) as its first and last kPathInTextMax / 2
// characters around an ellipsis.
inline constexpr std::size_t kPathInTextMax = 260;
std::string path_in_text(std::string_view path);

// The small pieces every reading of a Windows path starts from.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }
inline bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':';
}
// "UNC" after \\?\ in any letter case (Windows looks the name up case-insensitively), ending the
// text or followed by "\".
bool starts_verbatim_unc(std::string_view rest);

// The text after the last '\\' or '/', the whole text when there is neither.
std::string file_name_of(std::string_view path);

enum class PathPrefix {
  None,          // foo, \foo
  Disk,          // C:
  Unc,           // \\server\share
  Device,        // \\.\name (also //?/name, which Windows normalises like \\.\)
  Verbatim,      // \\?\name
  VerbatimDisk,  // \\?\C:
  VerbatimUnc,   // \\?\UNC\server\share
};

struct WindowsPath {
  PathPrefix kind = PathPrefix::None;
  // The prefix with backslashes as separators; letters keep their case as written (the
  // launcher setting compares paths with letter case, the drive letter included).
  std::string prefix;
  // Whether the path starts at a root. Network, device and verbatim prefixes always do.
  bool has_root = false;
  // The names after the prefix and root, without empty ones and "."; ".." is kept, since
  // resolving it lexically can be wrong across links.
  std::vector<std::string> components;

  bool operator==(const WindowsPath&) const = default;
};

// Splits a path into prefix, root and components. Verbatim (\\?\) paths are passed to the
// file system as written, so there only "\" separates and "." stays a name.
WindowsPath split_windows_path(std::string_view path);

// A drive letter and colon followed by a separator, or two leading separators (a network,
// device or verbatim prefix). C:foo, \foo, foo and the empty text are not absolute.
bool is_absolute_windows_path(std::string_view path);

// Whether two paths are the same component by component: separator style, doubled and
// trailing separators and "." do not matter; letter case does, the drive letter's too.
// No resolution is made: \\?\C:\a and C:\a, or a\..\b and b, differ.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tavrel::support
