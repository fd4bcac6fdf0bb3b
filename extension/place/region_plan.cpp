#include "place/region_plan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "place/layout.h"

namespace tavrel::place {

std::vector<PlannedRegion> plan_regions(const std::vector<RegionPiece>& pieces) {
  struct Unit {
    double first = 0;  // its first piece's start
    double start = 0, end = 0;
  };
  std::vector<std::size_t> order;
  std::map<std::size_t, Unit> units;
  for (const RegionPiece& p : pieces) {
    const auto [it, added] = units.try_emplace(p.unit, Unit{p.start, p.start, p.end});
    if (added) {
      order.push_back(p.unit);
      continue;
    }
    it->second.start = std::min(it->second.start, p.start);
    it->second.end = std::max(it->second.end, p.end);
  }
  std::vector<PlannedRegion> regions;
  std::multimap<double, std::size_t> by_first;  // each region's first unit's first start
  for (const std::size_t id : order) {
    const Unit& unit = units.at(id);
    auto same = by_first.lower_bound(unit.first - kSameTime);
    while (same != by_first.end() && !(std::abs(same->first - unit.first) < kSameTime) && same->first <= unit.first) {
      ++same;
    }
    if (same == by_first.end() || !(std::abs(same->first - unit.first) < kSameTime)) {
      by_first.emplace(unit.first, regions.size());
      regions.push_back({{id}, unit.start, unit.end});
      continue;
    }
    PlannedRegion& region = regions[same->second];
    region.units.push_back(id);
    region.start = std::min(region.start, unit.start);
    region.end = std::max(region.end, unit.end);
  }
  return regions;
}

}  // namespace tavrel::place
