#include "protocol/warnings.h"

#include <fmt/format.h>

#include <algorithm>

namespace tavrel::protocol {

std::string more_warnings_text(std::size_t more) { return fmt::format("{} more warnings were left out", more); }

void WarningList::add(std::string_view warning) {
  if (full()) {
    ++more_;
    return;
  }
  if (ends_.empty()) ends_.reserve(kMaxWarnings);
  kept_ += warning;
  ends_.push_back(kept_.size());
}

std::vector<std::string> WarningList::answered() const {
  std::vector<std::string> kept;
  kept.reserve(ends_.size());
  std::size_t begin = 0;
  for (const std::size_t end : ends_) {
    kept.emplace_back(kept_, begin, end - begin);
    begin = end;
  }
  return answered_warnings(kept, more_);
}

std::vector<std::string> answered_warnings(const std::vector<std::string>& warnings, std::size_t left_out) {
  const std::size_t total = warnings.size() + left_out;
  if (total <= kMaxWarnings) return warnings;
  std::vector<std::string> answered(
      warnings.begin(), warnings.begin() + static_cast<std::ptrdiff_t>(std::min(warnings.size(), kMaxWarnings - 1)));
  answered.push_back(more_warnings_text(total - answered.size()));
  return answered;
}

}  // namespace tavrel::protocol
