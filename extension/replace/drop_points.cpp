#include "replace/drop_points.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>

#include "copy/path_compare.h"
#include "support/win_path.h"

namespace tavrel::replace {

std::vector<DroppedItem> sort_drop_points(std::vector<DroppedItem> items) {
  std::stable_sort(items.begin(), items.end(), [](const DroppedItem& a, const DroppedItem& b) {
    if (a.track != b.track) return a.track < b.track;
    return std::strong_order(a.position, b.position) < 0;
  });
  return items;
}

std::vector<std::size_t> assign_drop_points(const std::vector<std::string>& files,
                                            const std::vector<DroppedItem>& points) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> assigned(files.size(), kNone);
  std::vector<bool> taken(points.size(), false);
  std::vector<std::string> point_names;
  point_names.reserve(points.size());
  for (const DroppedItem& p : points) point_names.push_back(copy::unicode_lower(support::file_name_of(p.source)));

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) continue;
    const std::string wanted = copy::unicode_lower(files[i]);
    for (std::size_t p = 0; p < points.size(); ++p) {
      if (!taken[p] && point_names[p] == wanted) {
        assigned[i] = p;
        taken[p] = true;
        break;
      }
    }
  }
  std::size_t next = 0;
  for (std::size_t& a : assigned) {
    if (a != kNone) continue;
    while (next < taken.size() && taken[next]) ++next;
    if (next == taken.size()) break;
    a = next;
    taken[next] = true;
  }
  return assigned;
}

std::string arm_name_from(std::uint32_t pid, std::int64_t wall_100ns, std::uint64_t sequence) {
  constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
  const std::int64_t since_1970 = wall_100ns - kUnixEpochAsFiletime;
  const std::uint64_t nanoseconds = since_1970 < 0 ? 0 : static_cast<std::uint64_t>(since_1970) * 100;
  return fmt::format("{}-{}-{}", pid, nanoseconds, sequence);
}

}  // namespace tavrel::replace
