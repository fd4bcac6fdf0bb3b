#pragma once
// Which placed sounds share a region, and its span. Pure.
#include <cstddef>
#include <vector>

namespace tavrel::place {

// A piece placed for a unit: a sound of a send (all its pieces), or one item a spot or a take
// mode gave a sound. Its span on the timeline, in seconds.
struct RegionPiece {
  std::size_t unit = 0;
  double start = 0;
  double end = 0;
};

struct PlannedRegion {
  std::vector<std::size_t> units;  // in the order they came; the first names the region
  double start = 0;
  double end = 0;
  bool operator==(const PlannedRegion&) const = default;
};

// Units whose first pieces start less than 1 µs from the first piece of a region's first unit
// (sounds stacked at one time) share that region, which spans every piece of them; one region
// per other unit. In the order the units first came.
std::vector<PlannedRegion> plan_regions(const std::vector<RegionPiece>& pieces);

}  // namespace tavrel::place
