// Collision names for copies. The first input byte picks how many names are tried; the rest
// is the file name.
#include "copy/copy_names.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "copy/path_compare.h"
#include "support/utf8.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int tries = 1 + data[0] % 40;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

  FUZZ_CHECK(copy::candidate_name(name, 1) == name);
  FUZZ_CHECK(copy::candidate_name(name, 0) == name);
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const auto separators = [](std::string_view s) {
    return std::ranges::count_if(s, [](char c) { return c == '\\' || c == '/'; });
  };

  // Every name tried is different from the others, letter case aside (Windows file names
  // ignore it), and keeps the extension and the name's own characters.
  std::set<std::string> seen = {copy::unicode_lower(name)};
  for (int n = 2; n <= tries + 1; ++n) {
    for (const int k : {n, INT_MAX - n + 2}) {
      const std::string candidate = copy::candidate_name(name, k);
      FUZZ_CHECK(seen.insert(copy::unicode_lower(candidate)).second);
      const std::string number = " (" + std::to_string(k) + ")";
      if (has_extension) {
        FUZZ_CHECK(candidate == std::string(name.substr(0, dot)) + number + std::string(name.substr(dot)));
      } else {
        FUZZ_CHECK(candidate == std::string(name) + number);
      }
      FUZZ_CHECK(separators(candidate) == separators(name));
      if (support::is_valid_utf8(name)) FUZZ_CHECK(support::is_valid_utf8(candidate));
    }
  }
  return 0;
}
