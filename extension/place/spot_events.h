#pragma once
// The events a spot puts its sounds on, from what was read of the project: markers and regions
// (with their selection), grid lines from the tempo map, a fixed spacing. Plain arithmetic; the
// caller reads REAPER.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "place/layout.h"

namespace tavrel::place {

// Two events closer than this are one: REAPER's positions carry float noise.
inline constexpr double kSameEvent = 1e-6;

struct MarkerInfo {
  double position = 0;
  bool region = false;
  bool selected = false;
};

struct Events {
  std::vector<double> times;  // ascending, no two within kSameEvent
  bool cut = false;           // there were more than kMaxEvents; the first ones are kept
};

// Markers (or the starts of regions) inside the time selection, ends included, or all without
// one. Only the selected ones when any of that kind is selected.
Events marker_events(const std::vector<MarkerInfo>& markers, bool regions, std::optional<Span> selection);

// The given times sorted, the same time once (the selected items' snap points).
Events point_events(std::vector<double> times);

// Every `every` seconds from the selection's start, before its end.
Events every_events(double every, Span selection);

// What the grid needs of the tempo map, in quarter notes (QN).
struct TempoMap {
  std::function<double(double)> time_to_qn;
  std::function<double(double)> qn_to_time;
  // The QN bounds [start, end) of the measure holding a QN.
  std::function<std::pair<double, double>(double)> measure_of;
};

// The grid lines from the selection's start, before its end: every step_qn from each measure's
// start (measures: one line per measure start).
Events grid_events(Span selection, double step_qn, bool measures, const TempoMap& map);

}  // namespace tavrel::place
