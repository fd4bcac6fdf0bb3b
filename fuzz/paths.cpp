// The Windows path logic on text: what counts as absolute, lexical resolution, comparison
// components. The input is one path, or two separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "copy/path_compare.h"
#include "support/win_path.h"

namespace {

using namespace tavrel;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_prefix(std::string_view c) {
  return c.starts_with("\\\\") || (c.size() == 2 && c[1] == ':' && ((c[0] >= 'a' && c[0] <= 'z')));
}

// A path written from its comparison components: the prefix, the root, the names.
std::string rebuild(const std::vector<std::string>& components) {
  std::string out;
  bool need_separator = false;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& c = components[i];
    if (c == "\\") {
      out += c;
      need_separator = false;
    } else if (i == 0 && is_prefix(c)) {
      out += c;
    } else {
      if (need_separator) out += '\\';
      out += c;
      need_separator = true;
    }
  }
  return out;
}

// The same path spelt otherwise: separators flipped where bits says so, ASCII letters'
// case changed where flip_case says so. Verbatim paths keep their backslashes.
std::string respelt(std::string_view path, std::string_view bits, bool flip_case) {
  std::string out(path);
  const bool verbatim = path.starts_with("\\\\?\\");
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool bit = !bits.empty() && (static_cast<unsigned char>(bits[i % bits.size()]) >> (i % 8) & 1) != 0;
    if (!verbatim && bit && is_separator(out[i])) out[i] = out[i] == '\\' ? '/' : '\\';
    if (flip_case && bit && ((out[i] >= 'a' && out[i] <= 'z') || (out[i] >= 'A' && out[i] <= 'Z'))) out[i] ^= 0x20;
  }
  return out;
}

void check_one(std::string_view a) {
  const support::WindowsPath split = support::split_windows_path(a);
  FUZZ_CHECK(support::same_path(a, a));
  // Absolute: a prefix and a root.
  FUZZ_CHECK(support::is_absolute_windows_path(a) == (split.kind != support::PathPrefix::None && split.has_root));
  for (const std::string& name : split.components) {
    FUZZ_CHECK(!name.empty() && name.find('\\') == std::string::npos);
  }

  // Lexical resolution is idempotent and keeps whether the path is absolute.
  const std::string resolved = copy::lexical_resolve(a);
  FUZZ_CHECK(copy::lexical_resolve(resolved) == resolved);
  FUZZ_CHECK(support::is_absolute_windows_path(resolved) == support::is_absolute_windows_path(a));

  // Comparison components are idempotent: the path they spell has the same components.
  const std::vector<std::string> components = copy::comparison_components(a);
  FUZZ_CHECK(copy::comparison_components(rebuild(components)) == components);
  FUZZ_CHECK(copy::components_start_with(components, components));
  for (const std::string& c : components) FUZZ_CHECK(copy::unicode_lower(c) == c);

  if (const auto parent = copy::split_last_name(a)) {
    FUZZ_CHECK(!parent->name.empty());
    FUZZ_CHECK(copy::components_start_with(components, copy::comparison_components(parent->parent)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  check_one(a);
  if (b.find('\0') == std::string_view::npos) check_one(b);

  FUZZ_CHECK(support::same_path(a, b) == support::same_path(b, a));
  // Equal paths agree: on being absolute and, for absolute ones, on their comparison
  // components. (same_path counts every network, device and verbatim prefix as rooted; the
  // comparison tells \\?\C: from \\?\C:\, the volume from its root folder, so only paths
  // with a name are compared.)
  if (support::same_path(a, b)) {
    FUZZ_CHECK(support::is_absolute_windows_path(a) == support::is_absolute_windows_path(b));
    if (support::is_absolute_windows_path(a) && !support::split_windows_path(a).components.empty()) {
      FUZZ_CHECK(copy::comparison_components(a) == copy::comparison_components(b));
    }
  }

  // Respelling with other separators keeps the path; other letter case keeps its components.
  const std::string other = respelt(a, b, false);
  if (a.starts_with("\\\\?\\") == std::string_view(other).starts_with("\\\\?\\")) {
    FUZZ_CHECK(support::same_path(a, other));
    FUZZ_CHECK(copy::comparison_components(a) == copy::comparison_components(other));
    FUZZ_CHECK(copy::comparison_components(copy::lexical_resolve(a)) ==
               copy::comparison_components(copy::lexical_resolve(other)));
    FUZZ_CHECK(copy::comparison_components(respelt(a, b, true)) == copy::comparison_components(other));
  }
  return 0;
}
