#pragma once
// How many warnings one request answers. A request of millions of unusable items would
// otherwise be answered, logged and kept with as many warnings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::protocol {

inline constexpr std::size_t kMaxWarnings = 1'000;

// The last warning of a list that reached kMaxWarnings: "N more warnings were left out".
std::string more_warnings_text(std::size_t more);

// The warnings of one request as they are answered: all of them up to kMaxWarnings; past that
// the first kMaxWarnings - 1 and a last one that says how many more there were. Keeps no more
// than that, in one block: a warning kept between the short-lived blocks of each sound's work
// would keep the memory around it from being given back.
class WarningList {
 public:
  void add(std::string_view warning);
  // Counted without being made, for a caller that knows the list is full.
  void count_more(std::size_t more) { more_ += more; }
  bool full() const { return ends_.size() >= kMaxWarnings; }
  std::size_t count() const { return ends_.size() + more_; }
  std::vector<std::string> answered() const;

 private:
  std::string kept_;               // the first kMaxWarnings, one after another
  std::vector<std::size_t> ends_;  // where each of them ends in kept_
  std::size_t more_ = 0;           // added after them
};

// The same cut for a list kept whole (of a bounded length), after which left_out more came.
std::vector<std::string> answered_warnings(const std::vector<std::string>& warnings, std::size_t left_out = 0);

}  // namespace tavrel::protocol
