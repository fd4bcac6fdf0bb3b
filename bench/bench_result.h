#pragma once
// One line per goal, in a form bench.sh gathers into the table at the end of `./run bench`:
//   result|<what>|<goal>|<measured>|met, missed or "no goal"
#include <cstdio>
#include <string>

namespace tavrel::bench {

inline void result_line(const std::string& what, const std::string& goal, const std::string& measured, bool met) {
  std::printf("result|%s|%s|%s|%s\n", what.c_str(), goal.c_str(), measured.c_str(), met ? "met" : "missed");
  std::fflush(stdout);
}

// A measurement kept for reference, with no goal to meet.
inline void reference_line(const std::string& what, const std::string& measured) {
  std::printf("result|%s|none|%s|no goal\n", what.c_str(), measured.c_str());
  std::fflush(stdout);
}

inline std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

}  // namespace tavrel::bench
