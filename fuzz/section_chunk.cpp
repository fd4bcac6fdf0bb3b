// An item's state chunk with a take's source wrapped in a section: whatever the text, the edit
// either refuses it or adds exactly the section's lines around that source and changes nothing
// else, and a take that plays a section is never wrapped again.
#include "place/section_chunk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view chunk(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> before = lines_of(chunk);
  for (const int take : {0, 1, 2}) {
    const auto got = tavrel::place::with_section(chunk, take, 0.5, 1.25);
    if (!got) continue;
    const std::vector<std::string_view> after = lines_of(*got);
    FUZZ_CHECK(after.size() == before.size() + 5);
    // Where the two first differ, the four lines that open the section; then the input's lines
    // with one ">" among them.
    std::size_t open = 0;
    while (open < before.size() && after[open] == before[open]) ++open;
    FUZZ_CHECK(open + 4 < after.size());
    FUZZ_CHECK(after[open] == "<SOURCE SECTION" && after[open + 1] == "LENGTH 1.25000000000000" &&
               after[open + 2] == "STARTPOS 0.50000000000000" && after[open + 3] == "OVERLAP 0");
    std::vector<std::string_view> rest(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(open));
    rest.insert(rest.end(), after.begin() + static_cast<std::ptrdiff_t>(open) + 4, after.end());
    bool found = false;
    for (std::size_t close = open + 1; close < rest.size() && !found; ++close) {
      if (rest[close] != ">") continue;
      std::vector<std::string_view> without = rest;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(close));
      found = without == before;
    }
    FUZZ_CHECK(found);
    FUZZ_CHECK(!tavrel::place::with_section(*got, take, 0.5, 1.25).has_value());
  }
  return 0;
}
