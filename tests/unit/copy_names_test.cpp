#include "copy/copy_names.h"

#include <gtest/gtest.h>

namespace tavrel::copy {
namespace {

TEST(CopyNames, CollisionNames) {
  struct Case {
    std::string_view name;
    int n;
    std::string_view candidate;
  };
  const Case cases[] = {
      {"kick.wav", 1, "kick.wav"},           {"kick.wav", 2, "kick (2).wav"},
      {"kick.wav", 9999, "kick (9999).wav"}, {"README", 1, "README"},
      {"README", 2, "README (2)"},           {".hidden", 2, ".hidden (2)"},
      {".hidden.wav", 3, ".hidden (3).wav"}, {"a.b.wav", 2, "a.b (2).wav"},
      {"trailing.", 2, "trailing (2)."},     {"d\xC3\xA9j\xC3\xA0 vu.flac", 4, "d\xC3\xA9j\xC3\xA0 vu (4).flac"},
  };
  for (const Case& c : cases) EXPECT_EQ(candidate_name(c.name, c.n), c.candidate) << c.name << " " << c.n;
}

}  // namespace
}  // namespace tavrel::copy
