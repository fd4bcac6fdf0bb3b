#pragma once
// Where REAPER put the dropped files, and which dropped item stands for which of Tavrel's
// sounds. Pure: the caller reads the project.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::replace {

// One item REAPER inserted for the drop.
struct DroppedItem {
  std::string source;  // its active take's file; empty without one
  double position = 0;
  int track = 0;  // zero-based
  bool operator==(const DroppedItem&) const = default;
};

// Sorted by track, then position (IEEE total order); equal ones keep the project's order.
std::vector<DroppedItem> sort_drop_points(std::vector<DroppedItem> items);

// For each file (in order) the index of its drop point: first the unassigned point whose
// source's file name equals the file's, ignoring letter case; then every file left over takes
// the next unassigned point in order. Needs as many points as files.
std::vector<std::size_t> assign_drop_points(const std::vector<std::string>& files,
                                            const std::vector<DroppedItem>& points);

// "<pid>-<nanoseconds since 1970>-<sequence>"; the time is a Windows file time (100 ns
// since 1601) and counts as 0 before 1970.
std::string arm_name_from(std::uint32_t pid, std::int64_t wall_100ns, std::uint64_t sequence);

}  // namespace tavrel::replace
